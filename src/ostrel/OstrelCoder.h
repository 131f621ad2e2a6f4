#pragma once

#include <cstdint>

#include "utils/ByteArrayDataWriter.h"

namespace norvane::ostrel {

// Wire type codes, the element header writer and the widening rule between integer codes.
struct OstrelCoder {
    static constexpr int32_t NULL_ = 0;  // NULL is a macro in C++
    static constexpr int32_t BOOL = 1;
    static constexpr int32_t INT8 = 8;
    static constexpr int32_t UINT8 = 9;
    static constexpr int32_t INT16 = 10;
    static constexpr int32_t UINT16 = 11;
    static constexpr int32_t INT32 = 12;
    static constexpr int32_t UINT32 = 13;
    static constexpr int32_t INT64 = 14;
    static constexpr int32_t UINT64 = 15;
    static constexpr int32_t FLOAT32 = 16;
    static constexpr int32_t FLOAT64 = 17;
    static constexpr int32_t CHAR8 = 18;
    static constexpr int32_t CHAR16 = 19;
    static constexpr int32_t STRING = 20;
    static constexpr int32_t BYTEARR = 21;
    static constexpr int32_t TSTAMP = 22;
    static constexpr int32_t U128 = 23;
    static constexpr int32_t NODE = 24;

    // Tag as an unsigned 64-bit varint, then the code as an unsigned 32-bit varint.
    static void writeTagType(utils::ByteArrayDataWriter& out, int64_t tag, int32_t type) {
        out.writeVarLongLE(tag);
        out.writeVarIntLE(type);
    }

    // True when the codes are equal or an integer code widens into the other.
    static constexpr bool canConvert(int32_t from, int32_t to) {
        if (from == to)
            return true;
        switch (from) {
            case INT8:
                return to == INT16 || to == INT32 || to == INT64;
            case UINT8:
                return to == INT16 || to == UINT16 || to == INT32 || to == UINT32 || to == INT64 ||
                       to == UINT64;
            case INT16:
                return to == INT32 || to == INT64;
            case UINT16:
                return to == INT32 || to == UINT32 || to == INT64 || to == UINT64;
            case INT32:
                return to == INT64;
            case UINT32:
                return to == INT64 || to == UINT64;
            default:
                return false;
        }
    }

    // Packing of a tag and a code below 16 into one number; the element format does not use it.
    static int64_t disabled_tagTypeToLong(int64_t tag, int32_t type);
    static int64_t disabled_longToTag(int64_t packed) { return packed >> 4; }
    static int32_t disabled_longToEnc(int64_t packed) { return static_cast<int32_t>(packed & 15); }
};

}  // namespace norvane::ostrel
