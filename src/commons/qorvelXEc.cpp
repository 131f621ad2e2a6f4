/*
 * Scrambles bytes into hexadecimal text and restores them; exclusive or undoes itself, so both
 * directions need the same key. A qorvelXEcUsage holds the key bytes, and a qorvelXEc shares them
 * through the pointer. The static overloads build a temporary qorvelXEc and call its members,
 * which hand the work to DoXInc and DoXDec. Text that cannot be decoded is reported and gives no
 * bytes, while a malformed key throws.
 */
#include "commons/qorvelXEc.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelError.h"

#include <cstdlib>
#include <stdexcept>

namespace qorvel::commons {

namespace {

// Empty text passes, as its length 0 is even; usageFromEnvironment excludes it by asking for 8
// digits.
bool isHexText(std::string_view s) {
    if (s.size() % 2 != 0)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

const qorvelXEcUsage& usageFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    std::string_view key = value ? value : "";
    if (key.size() != 8 || !isHexText(key))
        throw qorvelError(std::string("No scrambler key configured: set ") + variable +
                          " to 8 hexadecimal digits");
    // Not deleted anywhere, so the reference stays valid until the process ends, even during
    // static destruction.
    return *new qorvelXEcUsage(key);
}

}  // namespace

qorvelXEcUsage::qorvelXEcUsage(std::string_view hexKey) : gK(std::make_shared<qvBString>()) {
    // addHexString alone would also accept outer blanks and signed pairs such as "-1", and would
    // only report an odd length.
    if (!isHexText(hexKey))
        throw std::invalid_argument("Scrambler key is not hexadecimal text");
    gK->addHexString(hexKey);
}

const qorvelXEcUsage& qorvelXEcUsage::CCNumber() {
    // A throw leaves the static uninitialised, so the next call reads the environment again; after
    // a success the variable is not read any more.
    static const qorvelXEcUsage& usage = usageFromEnvironment("QORVEL_XEC_KEY_CCNUMBER");
    return usage;
}

const qorvelXEcUsage& qorvelXEcUsage::POPDLPassword() {
    static const qorvelXEcUsage& usage = usageFromEnvironment("QORVEL_XEC_KEY_POPDLPASSWORD");
    return usage;
}

std::string qorvelXEc::DoXInc(const qvBString& data, const qvBString& key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(static_cast<size_t>(data.getContentLength()) * 2);
    int32_t i = 1;
    for (int32_t j = 1; j <= data.getContentLength(); ++j) {
        // Positions count from 1. With a 4-byte key the fifth data byte meets key byte 1 again.
        if (key.getContentLength() < i)
            i = 1;
        // 0x41 with key byte 0x0F gives 0x4E, written as "4e".
        const uint8_t x = static_cast<uint8_t>(data.getByteAt(j) ^ key.getByteAt(i));
        out.push_back(kDigits[x >> 4]);
        out.push_back(kDigits[x & 0x0F]);
        ++i;
    }
    return out;
}

int32_t qorvelXEc::ConvertCharToInt(char32_t c) {
    if (c >= U'0' && c <= U'9')
        return static_cast<int32_t>(c - U'0');
    if (c >= U'A' && c <= U'F')
        return static_cast<int32_t>(c - U'A') + 10;
    if (c >= U'a' && c <= U'f')
        return static_cast<int32_t>(c - U'a') + 10;
    qorvelComn::showInternalError("qorvelXEc_InvalidContent");
    return -1;
}

int32_t qorvelXEc::ConvertToInt(char32_t high, char32_t low) {
    const int32_t a = ConvertCharToInt(high);
    if (a < 0)
        return -1;
    const int32_t b = ConvertCharToInt(low);
    if (b < 0)
        return -1;
    // "4e" gives 4 * 16 + 14 = 78.
    return a * 16 + b;
}

qvBString qorvelXEc::DoXDec(std::string_view text, const qvBString& key) {
    qvBString result;
    // Split into code points first, so that the parity test and the pairs count characters and not
    // UTF-8 bytes.
    std::u32string chars;
    for (size_t p = 0; p < text.size();)
        chars.push_back(qorvelComn::utf8Next(text, p));
    if (chars.size() % 2 != 0) {
        qorvelComn::showInternalError("Enc: Invalid content");
        return result;
    }
    bool invalid = false;
    int32_t i = 1;
    for (size_t n = 0; n < chars.size(); n += 2) {
        if (invalid)
            break;
        if (key.getContentLength() < i)
            i = 1;
        const int32_t v = ConvertToInt(chars[n], chars[n + 1]);
        if (v < 0) {
            invalid = true;
            continue;
        }
        result.addByte(static_cast<uint8_t>(v ^ key.getByteAt(i)));
        ++i;
    }
    // The pairs decoded before the bad one are dropped too, so the caller gets no partial value.
    if (invalid)
        result.setContentLength(0);
    return result;
}

std::string qorvelXEc::incToString(const qvBString& data) const {
    return DoXInc(data, *gK);
}

std::string qorvelXEc::incToString(std::string_view text) const {
    qvBString data;
    data.addStringAsBytes(text, "ISO-8859-1");
    return DoXInc(data, *gK);
}

qvBString qorvelXEc::decToqvBString(std::string_view text) const {
    return DoXDec(text, *gK);
}

std::string qorvelXEc::decToString(std::string_view text) const {
    return decToqvBString(text).asString();
}

std::string qorvelXEc::incToString(const qorvelXEcUsage& usage, const qvBString& data) {
    return qorvelXEc(usage).incToString(data);
}
std::string qorvelXEc::incToString(const qorvelXEcUsage& usage, std::string_view text) {
    return qorvelXEc(usage).incToString(text);
}
qvBString qorvelXEc::decToqvBString(const qorvelXEcUsage& usage, std::string_view text) {
    return qorvelXEc(usage).decToqvBString(text);
}
std::string qorvelXEc::decToString(const qorvelXEcUsage& usage, std::string_view text) {
    return qorvelXEc(usage).decToString(text);
}

}  // namespace qorvel::commons
