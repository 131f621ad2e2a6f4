/*
 * Packs certificate number, subscriber number and subtype into one non-negative 64-bit integer and
 * converts it to and from decimal database text, big-endian bytes and dash-separated display text.
 * The factories map "no id" to an empty optional and send other values through the raw
 * constructor, so a negative one throws. parseDecimalLong has external linkage because
 * SubOnlyId.cpp parses with it too.
 */
#include "crng/SubCertId.h"

#include <charconv>
#include <stdexcept>

#include "utils/ByteArrayDataReader.h"

namespace norvane::crng {

namespace {

int64_t checkedRaw(int64_t raw, const char* message) {
    if (raw < 0)
        throw std::invalid_argument(message);
    return raw;
}

}  // namespace

// Signed decimal 64-bit integer: optional sign and digits, nothing else.
int64_t parseDecimalLong(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    // std::from_chars takes a minus but not a plus, so the plus is skipped here.
    if (first != last && *first == '+')
        ++first;
    if (first == last || ((*first == '-') && first + 1 == last)) {
        throw std::invalid_argument("For input string: \"" + text + "\"");
    }
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // A skipped plus moves first, so "+-5" is refused; ptr short of last refuses "12x".
    if (ec != std::errc() || ptr != last || (first != text.data() && *first == '-')) {
        throw std::invalid_argument("For input string: \"" + text + "\"");
    }
    return value;
}

SubCertId::SubCertId(int64_t raw) : raw(checkedRaw(raw, "SubCertId.raw can't be negative")) {}

SubCertId::SubCertId(const SubOnlyId& sub, int32_t certNumber) : raw(0) {
    // The mask refuses negatives too: -1 masks to 8388607, which differs from -1.
    if (certNumber != (certNumber & 0x7FFFFF)) {
        throw std::invalid_argument("Certnumber cannot be more than 23 bits");
    }
    // A 40-bit sub id ends at bit 62, leaving the sign bit clear; sub 1 with certificate 5 gives
    // 8388613.
    raw = static_cast<int64_t>((static_cast<uint64_t>(sub.raw) << 23) |
                               static_cast<uint64_t>(certNumber));
}

std::optional<SubCertId> SubCertId::from(utils::ByteArrayDataReader& reader) {
    const int64_t v = reader.readLongBE();
    if (v == 0)
        return std::nullopt;
    return SubCertId(v);
}

std::optional<SubCertId> SubCertId::fromDbString(const std::optional<std::string>& text) {
    if (!text || text->empty())
        return std::nullopt;
    return SubCertId(parseDecimalLong(*text));
}

std::string SubCertId::getDBValStr() const {
    return std::to_string(raw);
}

SubOnlyId SubCertId::getSubOnlyId() const {
    // The unsigned shift leaves at most 41 bits, so the sign check can be skipped.
    return SubOnlyId(static_cast<int64_t>(static_cast<uint64_t>(raw) >> 23),
                     SubOnlyId::Unchecked{});
}

void SubCertId::toDisplayString(std::string& buffer) const {
    buffer += std::to_string(getSubType());
    buffer += '-';
    buffer += std::to_string(getSubNumber());
    buffer += '-';
    buffer += std::to_string(getCertNumber());
}

std::string SubCertId::toDisplayString() const {
    std::string s;
    toDisplayString(s);
    return s;
}

}  // namespace norvane::crng
