#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "crng/SubOnlyId.h"

namespace norvane::utils {
class ByteArrayDataReader;
}

namespace norvane::crng {

// Sub-certificate id: certificate number (bits 0-22), subscriber number (23-57), subtype (58-62).
// Written as 8 bytes big-endian; 0 stands for no id.
class SubCertId {
public:
    // std::invalid_argument "SubCertId.raw can't be negative"
    explicit SubCertId(int64_t raw);
    // std::invalid_argument "Certnumber cannot be more than 23 bits"
    SubCertId(const SubOnlyId& sub, int32_t certNumber);

    // Reads 8 bytes big-endian; 0 gives no id. The reader's NoMoreDataException passes through.
    static std::optional<SubCertId> from(utils::ByteArrayDataReader& reader);
    // No id for absent or empty text; otherwise a signed decimal (std::invalid_argument when
    // malformed or out of range).
    static std::optional<SubCertId> fromDbString(const std::optional<std::string>& text);

    std::string getDBValStr() const;
    int32_t getCertNumber() const { return static_cast<int32_t>(raw & 0x7FFFFF); }
    int64_t getSubNumber() const { return (raw >> 23) & 0x7FFFFFFFFLL; }
    int32_t getSubType() const { return static_cast<int32_t>((raw >> 58) & 0x1F); }
    SubOnlyId getSubOnlyId() const;
    std::string toDisplayString() const;
    void toDisplayString(std::string& buffer) const;
    std::string toString() const { return toDisplayString(); }
    int32_t hashCode() const { return static_cast<int32_t>(raw % 2147483629LL); }

    bool operator==(const SubCertId& other) const { return raw == other.raw; }

    int64_t raw;  // fixed at construction
};

}  // namespace norvane::crng

template <>
struct std::hash<norvane::crng::SubCertId> {
    size_t operator()(const norvane::crng::SubCertId& id) const noexcept {
        return std::hash<int64_t>()(id.raw);
    }
};
