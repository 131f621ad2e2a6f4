/*
 * Converts between Base64 text and bytes on two separate roads. The bulk road decodes in
 * decodeToBytes, which looks each input byte up in kValue, packs four 6-bit values into 24 bits
 * and cuts these into bytes; wrap then turns the result into a byte string, while encoding is
 * handed to base64Encode. The bit-text road spells the same 24 bits as characters 0 and 1 and cuts
 * them in groups of 6 or 8. Both roads take their values from kAlphabet, and nothing is kept
 * between calls.
 */
#include "commons/base64convertor/Base64ConvertorBinary.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_ErrorKinds.h"
#include "commons/qorvelComn_Numbers.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qvBase64.h"

#include <array>
#include <limits>
#include <memory>
#include <stdexcept>

namespace qorvel::base64convertor {

namespace qc = commons::qorvelComn;
using commons::qvBString;

namespace {

// A character's position is its 6-bit value: "A" is 0, "a" 26, "0" 52, "+" 62 and "/" 63. Both the
// lookup table and the bit-text encoder index this text, so its order must not change.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real values end at 63, so both markers have a bit above the low six. The fast loop in
// decodeToBytes relies on this to detect them with one comparison.
constexpr uint8_t kPad = 64;
constexpr uint8_t kSkip = 255;

// Byte -> alphabet value, kPad for "=", kSkip for everything else (every byte of a multi-byte
// UTF-8 character is above 0x7F and skipped, so skipping bytes skips whole characters).
constexpr std::array<uint8_t, 256> makeTable() {
    std::array<uint8_t, 256> t{};
    // The fill has to come first: a slot left at 0 would read as "A" instead of being skipped.
    for (auto& v : t)
        v = kSkip;
    for (size_t i = 0; i < kAlphabet.size(); ++i)
        t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    t['='] = kPad;
    return t;
}
constexpr std::array<uint8_t, 256> kValue = makeTable();

// Gives 0..63, or -1 for a character outside the alphabet. The range test comes before the lookup
// because a char16_t can exceed the 256 table slots. "=" gives 0, so callers that care about
// padding must test for it themselves.
int32_t valueOf(char16_t c) {
    if (c > 0x7F)
        return -1;
    const uint8_t v = kValue[c];
    if (v == kSkip)
        return -1;
    return v == kPad ? 0 : v;
}

std::string charText(char16_t c) {
    std::string s;
    qc::appendUtf8(s, c);
    return s;
}

const char* kLeftOver =
    "Invalid no of chars in base64 data in Base64Convertor.ConvertBase64ToTextFormat";

// Takes over the bytes without copying them. The size is checked before the cast because the byte
// string counts its length in a signed 32-bit number, and n is read before the move empties the
// source.
qvBString wrap(std::vector<uint8_t> bytes) {
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("Base64 data too large for a byte string");
    const auto n = static_cast<int32_t>(bytes.size());
    if (n == 0)
        return qvBString();
    return qvBString(std::make_shared<std::vector<uint8_t>>(std::move(bytes)), n);
}

}  // namespace

std::string Base64ConvertorBinary::ConvertBase64CharToBinaryBigEndian6Bits(char16_t c) {
    const int32_t v = valueOf(c);
    if (v < 0) {
        qc::showInternalError("Invalid base64 character '" + qc::escapeForLog(charText(c)) +
                              "' in Base64Convertor.ConvertBase64CharToBinaryBigEndian6Bits");
        return std::string();
    }
    return qc::ConvertCardinalToBinaryString(v, 6);
}

// Joining comes first because a block of four may straddle two lines: "TW" and "Fu" decode
// together to three bytes, while each line alone would be dropped as a leftover.
qvBString Base64ConvertorBinary::ConvertBase64ToData(const commons::StringList& lines) {
    std::string joined;
    for (int32_t i = 0; i < lines.count(); ++i)
        joined += lines.item(i);
    return ConvertBase64ToData(joined);
}

qvBString Base64ConvertorBinary::ConvertBase64ToData(std::string_view text) {
    return wrap(decodeToBytes(text));
}

std::vector<uint8_t> Base64ConvertorBinary::decodeToBytes(std::string_view text) {
    std::vector<uint8_t> out;
    // An upper bound that lets the loops write through o without checks: every three bytes written
    // use up at least four input characters. A text of 9 characters reserves 6 bytes.
    out.resize(text.size() / 4 * 3);
    uint8_t* o = out.data();
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* end = p + text.size();
    uint8_t block[4];
    int have = 0;
    while (p < end) {
        // Whole blocks of four plain alphabet characters: no filtering, no padding.
        if (have == 0) {
            // Runs only at a block boundary (have is 0), so it never cuts into a partly filled
            // block. After a skipped character the outer loop comes back here, so one line break
            // costs only one slow step.
            while (end - p >= 4) {
                const uint32_t a = kValue[p[0]], b = kValue[p[1]], c = kValue[p[2]],
                               d = kValue[p[3]];
                // Alphabet values use the low six bits only, so the OR reaches 64 exactly when at
                // least one of the four is padding or a skipped byte. Nothing has been consumed
                // yet, and the slow path rereads the block from its first character.
                if ((a | b | c | d) >= kPad)
                    break;
                // "TWFu" has the values 19, 22, 5 and 46, which pack to 0x4D616E and give the
                // bytes 77, 97 and 110.
                const uint32_t v = a << 18 | b << 12 | c << 6 | d;
                o[0] = static_cast<uint8_t>(v >> 16);
                o[1] = static_cast<uint8_t>(v >> 8);
                o[2] = static_cast<uint8_t>(v);
                o += 3;
                p += 4;
            }
            // Without this exit the read below would go past the end when the fast loop has used
            // up the text.
            if (p == end)
                break;
        }
        const uint8_t v = kValue[*p++];
        if (v == kSkip)
            continue;
        block[have++] = v;
        if (have < 4)
            continue;
        have = 0;
        const uint32_t bits = uint32_t{block[0] & 63u} << 18 | uint32_t{block[1] & 63u} << 12 |
                              uint32_t{block[2] & 63u} << 6 | uint32_t{block[3] & 63u};
        // "=" has the bit 64 alone, so "& 63" reads it as 0.
        *o++ = static_cast<uint8_t>(bits >> 16);
        // "TQ==" ends here with the single byte 77, and "TWE=" ends at the next test with 77 and
        // 97. A "=" in the third place alone does not shorten the block.
        if (block[3] == kPad && block[2] == kPad)
            continue;
        *o++ = static_cast<uint8_t>(bits >> 8);
        if (block[3] == kPad)
            continue;
        *o++ = static_cast<uint8_t>(bits);
    }
    // Cuts the reserved size down to the bytes written, since skipped characters and padding leave
    // room unused.
    out.resize(static_cast<size_t>(o - out.data()));
    if (have != 0)
        qc::showInternalError(kLeftOver);
    return out;
}

qvBString Base64ConvertorBinary::ConvertBase64ToDataBatch(char16_t c1, char16_t c2, char16_t c3,
                                                          char16_t c4) {
    // One statement per character: the operands of one "+" chain are unsequenced, and a bad
    // character is reported as it is converted.
    std::string bits;
    // "TWFu" becomes 010011 010110 000101 101110, which the loop below cuts again as 01001101
    // 01100001 01101110.
    for (const char16_t c : {c1, c2, c3, c4})
        bits += ConvertBase64CharToBinaryBigEndian6Bits(c);
    qvBString out;
    int count = 3;
    if (c3 == u'=' && c4 == u'=')
        count = 1;
    else if (c4 == u'=')
        count = 2;
    for (int i = 0; i < count; ++i) {
        const int32_t v = ConvertBinaryStringToCardinal(qc::safeCopy(bits, i * 8, 8));
        out.addByte(static_cast<uint8_t>(v & 0xFF));
    }
    return out;
}

char16_t Base64ConvertorBinary::ConvertBinaryBigEndian6BitsToBase64Char(std::string_view bits) {
    // Base-2 number as a 32-bit signed value: an optional sign, then one or more 0/1 digits.
    size_t i = 0;
    bool negative = false;
    if (!bits.empty() && (bits[0] == '-' || bits[0] == '+')) {
        negative = bits[0] == '-';
        i = 1;
    }
    // Catches the empty text as well as a sign with no digits after it.
    if (i == bits.size())
        throw qc::NumberFormatError("For input string: \"" + std::string(bits) + "\"");
    int64_t value = 0;
    for (; i < bits.size(); ++i) {
        if (bits[i] != '0' && bits[i] != '1')
            throw qc::NumberFormatError("For input string: \"" + std::string(bits) + "\"");
        value = value * 2 + (bits[i] - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is,
        // and leading zeros do no harm. A negative number may reach one further, to -2147483648.
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + (negative ? 1 : 0))
            throw qc::NumberFormatError("For input string: \"" + std::string(bits) + "\"");
    }
    if (negative)
        value = -value;
    // Valid numbers outside the alphabet end here: "-1" is reported and gives a blank, while
    // "010011" is 19 and gives "T".
    if (value < 0 || value > 63) {
        qc::showInternalError(
            "Invalid integer value in Base64Convertor.ConvertBinaryBigEndian6BitsToBase64Char");
        return u' ';
    }
    return static_cast<char16_t>(kAlphabet[static_cast<size_t>(value)]);
}

int32_t Base64ConvertorBinary::ConvertBinaryStringToCardinal(std::string_view bits) {
    size_t b = 0, e = bits.size();
    while (b < e && static_cast<uint8_t>(bits[b]) <= 32)
        ++b;
    while (e > b && static_cast<uint8_t>(bits[e - 1]) <= 32)
        --e;
    std::vector<char32_t> chars;
    const std::string_view body = bits.substr(b, e - b);
    // Decoded to whole characters so that a multi-byte character takes up one digit position, not
    // several.
    for (size_t pos = 0; pos < body.size();)
        chars.push_back(qc::utf8Next(body, pos));
    uint32_t weight = 1, sum = 0;
    int digitToTheRight = 0;
    // Goes from the last digit to the first, so the right-hand neighbour is already known when a
    // bad character copies it. "1x1" counts as 111 and gives 7; "1x0" counts as 100 and gives 4.
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
        int digit;
        if (*it == U'1') {
            digit = 1;
        } else if (*it == U'0') {
            digit = 0;
        } else {
            qc::showInternalError("invalid bit");
            digit = digitToTheRight;
        }
        if (digit)
            sum += weight;
        // After 32 digits the weight wraps to 0, so digits further left add nothing. Thirty-two
        // ones give -1.
        weight *= 2;
        digitToTheRight = digit;
    }
    return static_cast<int32_t>(sum);
}

std::string Base64ConvertorBinary::ConvertDataToBase64(const qvBString& data) {
    // The buffer may be null, so it is tested before data() is taken from it.
    if (data.getContentLength() == 0 || !data.getBuffer())
        return std::string();
    return encodeBytes(std::span<const uint8_t>(data.getBuffer()->data(),
                                                static_cast<size_t>(data.getContentLength())));
}

std::string Base64ConvertorBinary::encodeBytes(std::span<const uint8_t> bytes) {
    return commons::base64Encode(bytes);
}

std::string Base64ConvertorBinary::ConvertDataToBase64Batch(int8_t b1, int8_t b2, int8_t b3) {
    // The cast to unsigned keeps negative bytes at eight digits: -1 becomes 255, or 11111111. The
    // three texts make 24 digits, enough for four groups of six.
    const std::string bits = qc::ConvertCardinalToBinaryString(static_cast<uint8_t>(b1), 8) +
                             qc::ConvertCardinalToBinaryString(static_cast<uint8_t>(b2), 8) +
                             qc::ConvertCardinalToBinaryString(static_cast<uint8_t>(b3), 8);
    std::string out;
    for (int i = 0; i < 4; ++i)
        qc::appendUtf8(out, ConvertBinaryBigEndian6BitsToBase64Char(qc::safeCopy(bits, i * 6, 6)));
    return out;
}

std::string Base64ConvertorBinary::removeNonBase64CharsFromString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (kValue[static_cast<uint8_t>(c)] != kSkip)
            out.push_back(c);
    return out;
}

}  // namespace qorvel::base64convertor
