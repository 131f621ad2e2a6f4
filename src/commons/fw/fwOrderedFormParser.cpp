/*
 * Splits form text into fields and decodes each name and value on its own. Splitting comes first,
 * so an escaped separator stays data: a=1%262 is one field with the value 1&2. Decoding works on
 * bytes and looks at UTF-8 only once all escapes are resolved, since one character may span
 * several of them, as in %C3%A9.
 */
#include "commons/fw/fwOrderedFormParser.h"

#include "commons/qorvelComn_Numbers.h"
#include "commons/qorvelComn_Strings.h"

namespace qorvel::fw {

namespace {

bool isValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t before = i;
        char32_t cp = commons::qorvelComn::utf8Next(s, i);
        // utf8Next gives U+FFFD for malformed input, but the text may also hold a real U+FFFD;
        // only its own three bytes EF BF BD pass as valid.
        if (cp == 0xFFFD && !(i - before == 3 && s.compare(before, 3, "\xEF\xBF\xBD") == 0))
            return false;
    }
    return true;
}

}  // namespace

std::string fwOrderedFormParser::decodeComponent(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() &&
                   qorvel::commons::qorvelComn::hexDigitValueAscii(text[i + 1]) >= 0 &&
                   qorvel::commons::qorvelComn::hexDigitValueAscii(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(
                qorvel::commons::qorvelComn::hexDigitValueAscii(text[i + 1]) * 16 +
                qorvel::commons::qorvelComn::hexDigitValueAscii(text[i + 2])));
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    // Valid bytes are returned unchanged; only malformed ones are rebuilt character by character.
    if (isValidUtf8(bytes))
        return bytes;
    std::string out;
    out.reserve(bytes.size() + 8);
    for (size_t i = 0; i < bytes.size();)
        commons::qorvelComn::appendUtf8(out, commons::qorvelComn::utf8Next(bytes, i));
    return out;
}

void fwOrderedFormParser::parse(std::string_view text, std::vector<fwFormField>& out) {
    size_t start = 0;
    // With <= an empty text or one ending in & gets a last pass over an empty field, which is
    // skipped; start then lies past the end and the loop stops.
    while (start <= text.size()) {
        size_t amp = text.find('&', start);
        if (amp == std::string_view::npos)
            amp = text.size();
        std::string_view field = text.substr(start, amp - start);
        if (!field.empty()) {
            // Only the first = separates, so a=b=c gives the value b=c, and =x gives an empty
            // name.
            size_t eq = field.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(decodeComponent(field), std::string());
            else
                out.emplace_back(decodeComponent(field.substr(0, eq)),
                                 decodeComponent(field.substr(eq + 1)));
        }
        start = amp + 1;
    }
}

}  // namespace qorvel::fw
