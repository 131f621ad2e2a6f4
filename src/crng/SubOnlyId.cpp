/*
 * Packs a 5-bit subtype above a 35-bit subscriber number, or takes that packed value from raw,
 * from database text or from a SubCertId by dropping its certificate bits.
 */
#include "crng/SubOnlyId.h"

#include <stdexcept>

#include "crng/SubCertId.h"

namespace norvane::crng {

// Must keep the signature of the definition, or linking fails.
int64_t parseDecimalLong(const std::string& text);  // SubCertId.cpp

SubOnlyId::SubOnlyId(int32_t subType, int64_t subNumber) : raw(0) {
    if (subType != (subType & 0x1F))
        throw std::invalid_argument("Subtype cannot be more than 5 bits");
    if (subNumber < 0 || subNumber > 0x7FFFFFFFFLL) {
        throw std::invalid_argument("Subnumber cannot be more than 35 bits");
    }
    // Widened before shifting, as a 32-bit shift by 35 is undefined; subtype 1, number 2 gives
    // 34359738370.
    raw = (static_cast<int64_t>(subType) << 35) | subNumber;
}

SubOnlyId::SubOnlyId(int64_t raw) : raw(raw) {
    if (raw < 0)
        throw std::invalid_argument("SubOnlyId.raw can't be negative");
}

SubOnlyId::SubOnlyId(const SubCertId& certId)
    : raw(static_cast<int64_t>(static_cast<uint64_t>(certId.raw) >> 23)) {}

std::optional<SubOnlyId> SubOnlyId::fromDbString(const std::optional<std::string>& text) {
    if (!text || text->empty())
        return std::nullopt;
    return SubOnlyId(parseDecimalLong(*text));
}

std::string SubOnlyId::toDisplayString() const {
    return std::to_string(getSubType()) + "-" + std::to_string(getSubNumber());
}

}  // namespace norvane::crng
