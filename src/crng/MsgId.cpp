/*
 * Refuses negative ids and prints the rest as generator id, dash and counter, without padding: raw
 * 2^40 + 5 gives "1-5".
 */
#include "crng/MsgId.h"

#include <stdexcept>

namespace norvane::crng {

MsgId::MsgId(int64_t raw) : raw(raw) {
    if (raw < 0)
        throw std::invalid_argument("MsgId.raw can't be negative");
}

void MsgId::toDisplayString(std::string& buffer) const {
    buffer += std::to_string(getGeneratorId());
    buffer += '-';
    buffer += std::to_string(getMsgCounter());
}

std::string MsgId::toDisplayString() const {
    std::string s;
    toDisplayString(s);
    return s;
}

}  // namespace norvane::crng
