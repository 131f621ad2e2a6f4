// Keyed scrambler: combines the bytes of short values with a repeating key by exclusive or
// and writes the result as lower-case hexadecimal text (two digits per byte), and back.
//
// This is obfuscation, not encryption: anyone with the key, or with a few known values, gets
// the data back. It gives no confidentiality and no integrity; do not use it to protect
// passwords, card numbers or other secrets. No key is built in: a usage's key comes from
// its creator, and the two class-wide usages read theirs from the environment
// (QORVEL_XEC_KEY_CCNUMBER, QORVEL_XEC_KEY_POPDLPASSWORD: 8 hexadecimal digits each).
#pragma once

#include "commons/qvBString.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qorvel::commons {

// A named key: the bytes of a hexadecimal key text.
class qorvelXEcUsage {
public:
    // Throws std::invalid_argument when the text is not pairs of hexadecimal digits.
    explicit qorvelXEcUsage(std::string_view hexKey);

    std::shared_ptr<qvBString> gK;

    // The class-wide usages, built on first use from their environment variables; an unset or
    // malformed key throws qorvelError naming the variable.
    static const qorvelXEcUsage& CCNumber();
    static const qorvelXEcUsage& POPDLPassword();
};

class qorvelXEc {
public:
    explicit qorvelXEc(const qorvelXEcUsage& usage) : gK(usage.gK) {}
    virtual ~qorvelXEc() = default;

    // The unscrambled bytes as text in the default character set.
    virtual std::string decToString(std::string_view text) const;
    // Odd length or a non-hexadecimal character: an internal-error report and no bytes.
    virtual qvBString decToqvBString(std::string_view text) const;
    virtual std::string incToString(const qvBString& data) const;
    // The text's characters as ISO-8859-1 bytes ("?" for others), scrambled.
    virtual std::string incToString(std::string_view text) const;

    static std::string incToString(const qorvelXEcUsage& usage, const qvBString& data);
    static std::string incToString(const qorvelXEcUsage& usage, std::string_view text);
    static qvBString decToqvBString(const qorvelXEcUsage& usage, std::string_view text);
    static std::string decToString(const qorvelXEcUsage& usage, std::string_view text);

    static std::string DoXInc(const qvBString& data, const qvBString& key);
    static qvBString DoXDec(std::string_view text, const qvBString& key);
    // The byte of two hexadecimal digits, or -1 (reported).
    static int32_t ConvertToInt(char32_t high, char32_t low);
    // 0-15, or -1 with the report "qorvelXEc_InvalidContent".
    static int32_t ConvertCharToInt(char32_t c);

private:
    std::shared_ptr<qvBString> gK;
};

}  // namespace qorvel::commons
