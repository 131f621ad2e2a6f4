// Writer of Vuvi documents: every add operation appends one whole field ("|" and the value's
// text form); objects are written as memberStart, objectStart, their fields, objectEnd,
// memberEnd. Numbers and dates take the forms of VuviComn (locale-free); addDate throws
// std::invalid_argument for a date beyond the form's years. Owned and used by one caller.
#pragma once

#include "commons/qorvelComn_Dates.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::vuvi {

class VuviValue;

class VuviSerializerHelper {
public:
    using Bytes = std::vector<uint8_t>;
    using Date = commons::qorvelComn::Date;

    VuviSerializerHelper();
    ~VuviSerializerHelper();
    VuviSerializerHelper(const VuviSerializerHelper&) = delete;
    VuviSerializerHelper& operator=(const VuviSerializerHelper&) = delete;

    // Absent, or a value without text, is written as a null entry.
    void addVuviValue(const VuviValue* value);
    void addBoolean(bool value);
    void addByte(int8_t value);
    void addByteArray(const std::optional<Bytes>& value);
    void addChar(char16_t value);
    void addDate(const std::optional<Date>& value);
    void addDouble(double value);
    void addFloat(float value);
    void addHeader();
    void addInt(int32_t value);
    void addLong(int64_t value);
    void addNullPointer();
    void addShort(int16_t value);
    void addString(const std::optional<std::string>& value);
    void addString(const char* value) {
        addString(value ? std::optional<std::string>(value) : std::nullopt);
    }
    // The document so far; the buffer is kept.
    [[nodiscard]] const std::string& getString() const { return gSB; }
    void memberEnd() {}
    void memberStart() { gSB.push_back('|'); }
    void objectEnd() { gSB.push_back('}'); }
    void objectStart() { gSB.push_back('{'); }

    // Appends "|" and a value text unchanged.
    void addRawField(std::string_view text) {
        gSB.push_back('|');
        gSB.append(text);
    }

    // Appends text with no separator (the "~4" of an absent root).
    void appendRaw(std::string_view text) { gSB.append(text); }

private:
    std::string gSB;
};

}  // namespace qorvel::vuvi
