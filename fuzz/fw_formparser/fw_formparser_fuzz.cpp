// The ordered form parser on query strings and url-encoded bodies: any input parses, every
// decoded name and value is valid UTF-8, and fields encoded again parse back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commons/fw/fwOrderedFormParser.h"
#include "commons/qorvelComn_Strings.h"

namespace {

bool validUtf8(const std::string& s) {
    std::string again;
    for (size_t i = 0; i < s.size();)
        qorvel::commons::qorvelComn::appendUtf8(again, qorvel::commons::qorvelComn::utf8Next(s, i));
    return again == s;
}

std::string encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using qorvel::fw::fwFormField;
    using qorvel::fw::fwOrderedFormParser;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<fwFormField> fields;
    fwOrderedFormParser::parse(text, fields);
    std::string again;
    std::vector<fwFormField> kept;
    for (const auto& [name, value] : fields) {
        if (!validUtf8(name) || !validUtf8(value))
            std::abort();
        if (name.empty() && value.empty())
            continue;  // encodes as an empty field, which the parser skips
        kept.emplace_back(name, value);
        again += (again.empty() ? "" : "&") + encode(name) + "=" + encode(value);
    }
    std::vector<fwFormField> reparsed;
    fwOrderedFormParser::parse(again, reparsed);
    if (reparsed != kept)
        std::abort();
    return 0;
}
