#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace norvane::crng {

class SubCertId;

// Subscriber id: subscriber number (bits 0-34) and subtype (35-39).
class SubOnlyId {
public:
    // std::invalid_argument "Subtype cannot be more than 5 bits" (checked first) or
    // "Subnumber cannot be more than 35 bits"
    SubOnlyId(int32_t subType, int64_t subNumber);
    // std::invalid_argument "SubOnlyId.raw can't be negative"
    explicit SubOnlyId(int64_t raw);
    explicit SubOnlyId(const SubCertId& certId);

    static std::optional<SubOnlyId> fromDbString(const std::optional<std::string>& text);

    std::string getDBValStr() const { return std::to_string(raw); }
    int64_t getSubNumber() const { return raw & 0x7FFFFFFFFLL; }
    int32_t getSubType() const { return static_cast<int32_t>((raw >> 35) & 0x1F); }
    std::string toDisplayString() const;
    std::string toString() const { return toDisplayString(); }
    int32_t hashCode() const { return static_cast<int32_t>(raw % 2147483629LL); }

    bool operator==(const SubOnlyId& other) const { return raw == other.raw; }

    int64_t raw;  // fixed at construction

private:
    struct Unchecked {};
    SubOnlyId(int64_t raw, Unchecked) : raw(raw) {}
    friend class SubCertId;
};

}  // namespace norvane::crng

template <>
struct std::hash<norvane::crng::SubOnlyId> {
    size_t operator()(const norvane::crng::SubOnlyId& id) const noexcept {
        return std::hash<int64_t>()(id.raw);
    }
};
