#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace norvane::crng {

// Message id: message counter (bits 0-39) and generator id (40-62).
class MsgId {
public:
    // std::invalid_argument "MsgId.raw can't be negative"
    explicit MsgId(int64_t raw);

    int32_t getGeneratorId() const { return static_cast<int32_t>((raw >> 40) & 0x7FFFFF); }
    int64_t getMsgCounter() const { return raw & 0xFFFFFFFFFFLL; }
    std::string toDisplayString() const;
    void toDisplayString(std::string& buffer) const;
    std::string toString() const { return toDisplayString(); }
    int32_t hashCode() const { return static_cast<int32_t>(static_cast<uint32_t>(raw)); }

    bool operator==(const MsgId& other) const { return raw == other.raw; }

    int64_t raw;  // fixed at construction
};

}  // namespace norvane::crng

template <>
struct std::hash<norvane::crng::MsgId> {
    size_t operator()(const norvane::crng::MsgId& id) const noexcept {
        return std::hash<int64_t>()(id.raw);
    }
};
