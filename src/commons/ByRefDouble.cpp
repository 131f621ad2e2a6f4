/*
 * Formats floating-point numbers by taking the shortest round-trip digits and the exponent from
 * to_chars and placing the decimal point itself.
 */
#include "commons/ByRefDouble.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace qorvel::commons {

namespace {

// Instantiated per type because the shortest digits depend on it: 0.1f gives "0.1", but widened to
// double it would give "0.10000000149011612".
template <class F>
std::string javaFloatingText(F v) {
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v < 0 ? "-Infinity" : "Infinity";
    // Negative zero compares equal to zero, so only signbit can tell its sign.
    if (v == 0)
        return std::signbit(v) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form: "-d.ddde+XX".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    bool negative = sci.front() == '-';
    if (negative)
        sci.remove_prefix(1);
    size_t ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, ePos)) {
        if (c != '.')
            digits += c;
    }
    int exp = std::atoi(std::string(sci.substr(ePos + 1)).c_str());
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = negative ? "-" : "";
    F mag = std::fabs(v);
    if (mag >= F(1e-3) && mag < F(1e7)) {
        if (exp >= 0) {
            size_t intLen = static_cast<size_t>(exp) + 1;
            // 1500 has digits "15" and exponent 3, so four integer places: two zeros are appended,
            // giving "1500.0". 123.45 has more digits than its three places and is split instead.
            if (digits.size() <= intLen) {
                out += digits;
                out.append(intLen - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, intLen);
                out += '.';
                out += digits.substr(intLen);
            }
        } else {
            out += "0.";
            // 0.0123 has exponent -2, so one zero goes before "123".
            out.append(static_cast<size_t>(-exp - 1), '0');
            out += digits;
        }
    } else {
        out += digits[0];
        out += '.';
        out += digits.size() > 1 ? digits.substr(1) : std::string("0");
        out += 'E';
        out += std::to_string(exp);
    }
    return out;
}

}  // namespace

std::string javaDoubleText(double v) {
    return javaFloatingText(v);
}
std::string javaFloatText(float v) {
    return javaFloatingText(v);
}

}  // namespace qorvel::commons
