#include "commons/qvBase64.h"

#include <array>
#include <cstring>

namespace qorvel::commons {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string base64Encode(std::span<const uint8_t> bytes) {
    // Written through a pointer into a text of the final size: appending character by
    // character costs more than the encoding itself.
    std::string s((bytes.size() + 2) / 3 * 4, '\0');
    char* o = s.data();
    const uint8_t* p = bytes.data();
    const uint8_t* const end = p + bytes.size() / 3 * 3;
    // Two characters per look-up: the table holds the pair for every 12-bit value.
    static const auto pairs = [] {
        std::array<std::array<char, 2>, 4096> t{};
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
        return t;
    }();
    for (; p != end; p += 3, o += 4) {
        const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        std::memcpy(o, pairs[v >> 12].data(), 2);
        std::memcpy(o + 2, pairs[v & 0xFFF].data(), 2);
    }
    const size_t rest = bytes.size() % 3;
    if (rest > 0) {
        uint32_t v = uint32_t{p[0]} << 16;
        if (rest == 2)
            v |= uint32_t{p[1]} << 8;
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
    return s;
}

}  // namespace qorvel::commons
