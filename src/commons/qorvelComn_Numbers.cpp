/*
 * Turns numbers into binary, hexadecimal and big-endian form and back, compares and copies byte
 * arrays, draws random values, and rounds. The field getters and setters share readBig and
 * writeBig, which check the bounds before touching a byte; the public functions then only narrow
 * or reinterpret the bits. Range copies, fills and counted comparisons are checked by checkStretch
 * instead. Hexadecimal parsing goes through ConvertHexCharToDecimal, so a bad digit is reported
 * and counted as 0 while parsing goes on. The one thing that changes between calls is the
 * generator inside getRandomInt, which is used under diagnosticsLock().
 */
#include "commons/qorvelComn_Numbers.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelException.h"
#include "commons/qvBString_Charsets.h"
#include "commons/qvClock.h"
#include "commons/qvLifetime.h"

#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>

namespace qorvel::commons::qorvelComn {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The field of width bytes at pos must lie inside the array.
void checkField(size_t size, int32_t pos, int width, const char* message) {
    // The sign test has to come first: cast to uint64_t, position -1 with width 2 would wrap round
    // to 1 and pass the size test below.
    if (pos < 0)
        throw std::out_of_range("Negative position " + std::to_string(pos));
    if (static_cast<uint64_t>(pos) + static_cast<uint64_t>(width) > size)
        throw FatalProgramError(message);
}

// Shifts the bytes in from the most significant end, so 01 02 gives 0x0102 = 258. The result is
// never sign-extended; a getter that wants a signed value must narrow it to the exact field width.
uint64_t readBig(std::span<const uint8_t> a, int32_t pos, int width, const char* message) {
    checkField(a.size(), pos, width, message);
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | a[static_cast<size_t>(pos) + static_cast<size_t>(i)];
    return v;
}

// Stores the low width bytes of v and drops the higher ones. It fills from the last position
// backwards, because the least significant byte belongs at the end.
void writeBig(std::span<uint8_t> a, int32_t pos, int width, uint64_t v, const char* message) {
    checkField(a.size(), pos, width, message);
    for (int i = width - 1; i >= 0; --i) {
        a[static_cast<size_t>(pos) + static_cast<size_t>(i)] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// A stretch [start, start + count) inside an array of the given size.
void checkStretch(size_t size, int64_t start, int64_t count) {
    // The sums are 64-bit, so start + count cannot overflow for 32-bit arguments. An empty stretch
    // that begins exactly at the end is accepted.
    if (start < 0 || count < 0 || static_cast<uint64_t>(start + count) > size)
        throw std::out_of_range("Range [" + std::to_string(start) + ", " +
                                std::to_string(start + count) + ") out of bounds for length " +
                                std::to_string(size));
}

// Each digit takes shift bits: 1 for binary, 4 for hexadecimal. The table has 16 digits, so shift
// must stay within 1 to 4.
std::string unsignedDigits(uint32_t v, unsigned shift) {
    const uint32_t mask = (1u << shift) - 1;
    // 32 places are enough for the longest case, a 32-bit value in binary.
    char buf[32];
    int n = 0;
    // Runs at least once so that 0 becomes "0" and not an empty text. Digits come out lowest first
    // and are reversed below: 10 with shift 1 is collected as 0, 1, 0, 1 and returned as "1010".
    do {
        buf[n++] = kHexDigits[v & mask];
        v >>= shift;
    } while (v != 0);
    std::string out;
    out.reserve(static_cast<size_t>(n));
    while (n > 0)
        out.push_back(buf[--n]);
    return out;
}

// A minimum of 0 or less adds nothing, and longer texts are never cut.
std::string padZeros(std::string digits, int32_t minimum) {
    if (minimum > 0 && digits.size() < static_cast<size_t>(minimum))
        digits.insert(0, static_cast<size_t>(minimum) - digits.size(), '0');
    return digits;
}

// Keeps the low 8 bits of each draw and rejects 0 and 0x80 to 0xFF, leaving 1 to 127. Redrawing,
// instead of folding the rejected values into range, keeps the accepted ones equally likely when
// the source is uniform. The loop ends only once the source delivers such a byte, so a constant
// source returning 0 would never finish.
int8_t drawPositiveByte(const RandomSource& random) {
    for (;;) {
        const auto b = static_cast<int8_t>(static_cast<uint8_t>(random()));
        if (b > 0)
            return b;
    }
}

// Java's narrowing of a double to int: saturating, NaN as 0.
int32_t toInt(double x) {
    // NaN and out-of-range values are handled before the cast, because converting them to an
    // integer is undefined in C++.
    if (std::isnan(x))
        return 0;
    if (x >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

}  // namespace

bool byteToBooleanWithException(int8_t b) {
    if (b == 0)
        return false;
    if (b == 1)
        return true;
    throw qorvelByteBooleanException();
}

// ---- binary and hexadecimal text ----

std::string ConvertCardinalToBinaryString(int32_t value, int32_t minimumDigits) {
    return padZeros(unsignedDigits(static_cast<uint32_t>(value), 1), minimumDigits);
}

std::string ConvertCardinalToBinaryString(int32_t value, int32_t minimumDigits,
                                          int32_t maximumDigits) {
    std::string s = ConvertCardinalToBinaryString(value, minimumDigits);
    // Cuts from the left, so the low digits survive: 10 with a maximum of 3 gives "010". As this
    // follows the padding, the maximum wins over a larger minimum; 0 or less means no limit.
    if (maximumDigits > 0 && static_cast<size_t>(maximumDigits) < s.size())
        s.erase(0, s.size() - static_cast<size_t>(maximumDigits));
    return s;
}

std::string IntToHex(int32_t value, int32_t minimumDigits) {
    return padZeros(unsignedDigits(static_cast<uint32_t>(value), 4), minimumDigits);
}

bool IsAHexChar(char32_t c) {
    return hexDigitValueAscii(c) >= 0;
}

// An empty text counts as hexadecimal. The text is tested byte by byte, and the cast to unsigned
// char keeps bytes above 0x7F from turning into huge sign-extended code points.
bool IsAHexString(std::string_view text) {
    for (char c : text)
        if (!IsAHexChar(static_cast<unsigned char>(c)))
            return false;
    return true;
}

int32_t ConvertHexCharToDecimal(char32_t c) {
    if (const int value = hexDigitValueAscii(c); value >= 0)
        return value;
    std::string unit;
    appendUtf8(unit, c);
    showInternalError("Invalid hex char in ConvertHexCharToDecimal:" + unit);
    return 0;
}

// Works from the last character to the first, so "1F" is 15 * 1 + 1 * 16 = 31. The text is split
// into code points first, so a character of several bytes takes a single place and is reported
// once.
int32_t ConvertHexStringToCardinal(std::string_view text) {
    std::u32string units;
    for (size_t p = 0; p < text.size();)
        units.push_back(utf8Next(text, p));
    uint32_t sum = 0, place = 1;
    for (auto it = units.rbegin(); it != units.rend(); ++it) {
        sum += static_cast<uint32_t>(ConvertHexCharToDecimal(*it)) * place;
        // After eight digits place wraps to 0, so digits further left no longer add anything.
        // "FFFFFFFF" sums to 2^32 - 1 and is returned as -1.
        place *= 16;
    }
    return static_cast<int32_t>(sum);
}

// An absent array and an empty one both give an empty text, so the result cannot tell them apart.
std::string getHexStringFromByteArray(const OptByteArray& bytes) {
    return bytes ? getHexStringFromByteArray(std::span<const uint8_t>(*bytes)) : std::string();
}

std::string getHexStringFromByteArray(std::span<const uint8_t> bytes) {
    std::string out;
    getHexStringFromByteArray(bytes, out);
    return out;
}

// Appends to buffer and keeps what it already holds. Each byte gives two lower-case digits, high
// half first: 0xAF becomes "af".
void getHexStringFromByteArray(std::span<const uint8_t> bytes, std::string& buffer) {
    buffer.reserve(buffer.size() + bytes.size() * 2);
    for (uint8_t b : bytes) {
        buffer.push_back(kHexDigits[b >> 4]);
        buffer.push_back(kHexDigits[b & 15]);
    }
}

OptByteArray getByteArrayFromHexString(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    // The length is counted in UTF-16 units, not UTF-8 bytes, and the number in the error message
    // is that count.
    const std::u16string units = charsets::toUtf16(*text);
    if (units.size() % 2 != 0)
        throw FatalProgramError("Invalid hex string has length " + std::to_string(units.size()) +
                                " chars");
    ByteArray out(units.size() / 2);
    // Two units make one byte: "4f" gives 16 * 4 + 15 = 79. A character that is no hexadecimal
    // digit adds 0 to its half and is reported, but the array is still returned.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(16 * ConvertHexCharToDecimal(units[2 * i]) +
                                      ConvertHexCharToDecimal(units[2 * i + 1]));
    return out;
}

// ---- big-endian fields ----

char16_t getCharBigEndianFromByteArray(std::span<const uint8_t> a, int32_t pos) {
    return static_cast<char16_t>(readBig(a, pos, 2, "Not enough space"));
}
void setCharBigEndianIntoByteArray(std::span<uint8_t> a, int32_t pos, char16_t value) {
    writeBig(a, pos, 2, value, "Not enough space");
}
int16_t getInt16BigEndianFromByteArray(std::span<const uint8_t> a, int32_t pos) {
    return static_cast<int16_t>(readBig(a, pos, 2, "Not enough space"));
}
void setInt16BigEndianIntoByteArray(std::span<uint8_t> a, int32_t pos, int32_t value) {
    // Only the low 16 bits of value are stored; the upper half is dropped without an error.
    writeBig(a, pos, 2, static_cast<uint32_t>(value), "Not enough space");
}
int32_t getInt24BigEndianFromByteArray(std::span<const uint8_t> a, int32_t pos) {
    // The result lies in 0 to 16777215, since the top bit of the field is not treated as a sign:
    // FF FF FF reads as 16777215, not -1.
    return static_cast<int32_t>(readBig(a, pos, 3, "Not enough space for int24"));
}
void setInt24BigEndianIntoByteArray(std::span<uint8_t> a, int32_t pos, int32_t value) {
    writeBig(a, pos, 3, static_cast<uint32_t>(value), "Not enough space for int");
}
int32_t getInt32BigEndianFromByteArray(std::span<const uint8_t> a, int32_t pos) {
    // Narrowing to exactly 32 bits makes the top bit the sign, so FF FF FF FE reads as -2.
    return static_cast<int32_t>(
        static_cast<uint32_t>(readBig(a, pos, 4, "Not enough space for int")));
}
void setInt32BigEndianIntoByteArray(std::span<uint8_t> a, int32_t pos, int32_t value) {
    writeBig(a, pos, 4, static_cast<uint32_t>(value), "Not enough space for int");
}
float getFloatThroIntBigEndianFromByteArray(std::span<const uint8_t> a, int32_t pos) {
    // The bits are reinterpreted, not converted: 3F 80 00 00 is 1.0f, not 1065353216.
    return std::bit_cast<float>(
        static_cast<uint32_t>(readBig(a, pos, 4, "Not enough space for int")));
}
void setFloatThroIntBigEndianIntoByteArray(std::span<uint8_t> a, int32_t pos, float value) {
    writeBig(a, pos, 4, std::bit_cast<uint32_t>(value), "Not enough space for int");
}
int64_t getInt56BigEndianFromByteArray(std::span<const uint8_t> a, int32_t pos) {
    // As with the 24-bit field, no sign is extended, so the result lies in 0 to 2^56 - 1.
    return static_cast<int64_t>(readBig(a, pos, 7, "Not enough space"));
}
void setInt56BigEndianIntoByteArray(std::span<uint8_t> a, int32_t pos, int64_t value) {
    writeBig(a, pos, 7, static_cast<uint64_t>(value), "Not enough space");
}
int64_t getInt64BigEndianFromByteArray(std::span<const uint8_t> a, int32_t pos) {
    return static_cast<int64_t>(readBig(a, pos, 8, "Not enough space"));
}
void setInt64BigEndianIntoByteArray(std::span<uint8_t> a, int32_t pos, int64_t value) {
    writeBig(a, pos, 8, static_cast<uint64_t>(value), "Not enough space");
}
double getDoubleThroLongBigEndianFromByteArray(std::span<const uint8_t> a, int32_t pos) {
    return std::bit_cast<double>(readBig(a, pos, 8, "Not enough space"));
}
void setDoubleThroLongBigEndianIntoByteArray(std::span<uint8_t> a, int32_t pos, double value) {
    writeBig(a, pos, 8, std::bit_cast<uint64_t>(value), "Not enough space");
}

// ---- byte arrays ----

int8_t compareSingleBytes_Unsigned(int8_t a, int8_t b) {
    const auto ua = static_cast<uint8_t>(a), ub = static_cast<uint8_t>(b);
    return ua < ub ? -1 : (ua > ub ? 1 : 0);
}

// A count below 1 gives 0 before the offsets are checked, so bad offsets go unnoticed then. Bytes
// compare as unsigned here, unlike in the whole-array overloads.
int8_t compareByteArrays(std::span<const uint8_t> a1, int32_t off1, std::span<const uint8_t> a2,
                         int32_t off2, int32_t count) {
    if (count < 1)
        return 0;
    checkStretch(a1.size(), off1, count);
    checkStretch(a2.size(), off2, count);
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t x = a1[static_cast<size_t>(off1 + i)], y = a2[static_cast<size_t>(off2 + i)];
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

const CompareResultType& compareByteArrays(const OptByteArray& a1, const OptByteArray& a2) {
    if (!a1)
        throw std::invalid_argument("arr1 was null");
    if (!a2)
        throw std::invalid_argument("arr2 was null");
    return compareByteArrays(std::span<const uint8_t>(*a1), std::span<const uint8_t>(*a2));
}

// The first differing pair decides. If there is none, the shorter array is a prefix of the longer:
// {1, 2} against {1, 2, 3} gives SubsetOf, and the reverse SupersetOf.
const CompareResultType& compareByteArrays(std::span<const uint8_t> a1,
                                           std::span<const uint8_t> a2) {
    if (a1.empty())
        return a2.empty() ? CompareResultType::Equals : CompareResultType::SubsetOf;
    if (a2.empty())
        return CompareResultType::SupersetOf;
    const size_t n = std::min(a1.size(), a2.size());
    for (size_t i = 0; i < n; ++i) {
        // The casts make the order signed, so 0x80 (-128) sorts below 0x7F (127). The overload
        // with offsets orders this pair the other way round, so the two cannot be swapped.
        const auto x = static_cast<int8_t>(a1[i]), y = static_cast<int8_t>(a2[i]);
        if (x != y)
            return x < y ? CompareResultType::PerfectLessThan
                         : CompareResultType::PerfectGreaterThan;
    }
    if (a1.size() == a2.size())
        return CompareResultType::Equals;
    return a1.size() < a2.size() ? CompareResultType::SubsetOf : CompareResultType::SupersetOf;
}

OptByteArray deepClone(const OptByteArray& bytes) {
    return bytes;
}

ByteArray takeCopyOfByteArray(std::span<const uint8_t> bytes, int32_t start, int32_t count) {
    checkStretch(bytes.size(), start, count);
    const auto first = bytes.begin() + start;
    return ByteArray(first, first + count);
}

// A count of 0 or less returns before pos is looked at, so an invalid position raises an error
// only when there is something to fill.
void initByteArray(std::span<uint8_t> bytes, int32_t pos, int32_t count, int8_t value) {
    if (count <= 0)
        return;
    checkStretch(bytes.size(), pos, count);
    std::fill_n(bytes.begin() + pos, count, static_cast<uint8_t>(value));
}

// {1, 2, 3} with pos 1 and count 2 gives {1, 0, 0, 2, 3}. A pos equal to the length appends the
// zeros at the end.
ByteArray insertSpaceIntoArray(const ByteArray& bytes, int32_t pos, int32_t count) {
    if (count == 0)
        return bytes;
    if (count < 0 || pos < 0 || static_cast<size_t>(pos) > bytes.size())
        throw std::out_of_range("Cannot insert " + std::to_string(count) + " bytes at " +
                                std::to_string(pos) + " into length " +
                                std::to_string(bytes.size()));
    ByteArray out;
    out.reserve(bytes.size() + static_cast<size_t>(count));
    out.insert(out.end(), bytes.begin(), bytes.begin() + pos);
    out.insert(out.end(), static_cast<size_t>(count), 0);
    out.insert(out.end(), bytes.begin() + pos, bytes.end());
    return out;
}

ByteArray convertStringToByteArray_Ascii(std::string_view text, int32_t maximum) {
    const std::u16string units = charsets::toUtf16(text);
    // A negative maximum means no limit, while 0 gives an empty array.
    size_t n = units.size();
    if (maximum >= 0 && static_cast<size_t>(maximum) < n)
        n = static_cast<size_t>(maximum);
    ByteArray out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(units[i]);
    return out;
}

// ---- random values ----

int8_t getRandomByte_PositiveNonZero(const RandomSource& random) {
    return drawPositiveByte(random);
}

void writeRandomByteArray_PositiveNonZero(const RandomSource& random, std::span<uint8_t> bytes,
                                          int32_t count) {
    if (count <= 0)
        return;
    // Checked before the first draw, so a failing call changes no byte and uses up nothing from
    // the source.
    if (static_cast<size_t>(count) > bytes.size())
        throw std::out_of_range("Count " + std::to_string(count) + " beyond length " +
                                std::to_string(bytes.size()));
    for (int32_t i = 0; i < count; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(drawPositiveByte(random));
}

int32_t getRandomInt(int32_t minimum, int32_t maximum) {
    // Computed in 64 bits because the full int32_t span holds 2^32 values, which would overflow 32
    // bits. The test below also rejects a minimum above the maximum, as the range is then 0 or
    // less.
    const int64_t range = static_cast<int64_t>(maximum) - minimum + 1;
    if (range <= 0 || range > std::numeric_limits<int32_t>::max())
        throw std::invalid_argument("Invalid range " + std::to_string(minimum) + " to " +
                                    std::to_string(maximum));
    // Held during the draw as well as the first-use setup, since every draw changes the shared
    // generator's state.
    qvRecursiveLock guard(diagnosticsLock());
    static const qvProcessLifetime<std::mt19937_64> gRandom(qvBuiltBy, [] {
        std::random_device device;
        const auto now = static_cast<uint64_t>(qvClock::system()->steadyMillis());
        std::seed_seq seed{device(), device(), static_cast<uint32_t>(now),
                           static_cast<uint32_t>(now >> 32)};
        return std::mt19937_64(seed);
    });
    // Both bounds are inclusive: for 1 to 6 the range is 6, pick gives 0 to 5, and adding the
    // minimum leads back to 1 to 6.
    std::uniform_int_distribution<int64_t> pick(0, range - 1);
    return static_cast<int32_t>(minimum + pick(*gRandom));
}

// ---- arithmetic and display ----

bool areValuesAlmostEqual(double a, double b) {
    return areValuesAlmostEqual(a, b, 0.0001);
}

bool areValuesAlmostEqual(double a, double b, double tolerance) {
    if (std::isnan(a) || std::isnan(b))
        return false;
    // For two positive values the gap is measured against the larger one: 1000 and 1000.05 differ
    // by about 0.00005 of it, which is within the default 0.0001.
    const double larger = a > b ? a : b, smaller = a > b ? b : a;
    return (larger - smaller) / larger <= tolerance;
}

int32_t divideRoundUpwards(int32_t dividend, int32_t divisor) {
    if (divisor == 0)
        throw ArithmeticError("/ by zero");
    // Dividing the smallest int32_t by -1 overflows, so this divisor is handled by an unsigned
    // negation, which wraps that value back to itself.
    if (divisor == -1)
        return static_cast<int32_t>(0u - static_cast<uint32_t>(dividend));
    // Division truncates toward zero, so a positive remainder calls for one more: 7 / 2 is 3 with
    // rest 1 and gives 4, while -7 / 2 stays at -3.
    int32_t q = dividend / divisor;
    if (dividend % divisor > 0)
        ++q;
    return q;
}

int64_t divideRoundUpwardsLong(int64_t dividend, int64_t divisor) {
    if (divisor == 0)
        throw ArithmeticError("/ by zero");
    if (divisor == -1)
        return static_cast<int64_t>(0u - static_cast<uint64_t>(dividend));
    int64_t q = dividend / divisor;
    if (dividend % divisor > 0)
        ++q;
    return q;
}

// 0 stands for "no value" and the other argument is returned; only when both are 0 is the result
// 0.
int32_t minIgnoringZero(int32_t x, int32_t y) {
    if (y == 0)
        return x;
    if (x == 0)
        return y;
    return x < y ? x : y;
}

// Here -1 is the missing value, so 0 is an ordinary candidate: -1 and 5 give 5, 0 and 5 give 0.
int32_t minIgnoringMinusOne(int32_t x, int32_t y) {
    if (y == -1)
        return x;
    if (x == -1)
        return y;
    return x < y ? x : y;
}

double minIgnoringMinusOne(double x, double y) {
    if (y == -1)
        return x;
    if (x == -1)
        return y;
    return x < y ? x : y;
}

int32_t roundDoubleToInt(double x) {
    const int32_t t = toInt(x);
    // 2.5 truncates to 2 with a rest of 0.5 and becomes 3. The test against the maximum stops t +
    // 1 from overflowing for saturated inputs.
    if (x - t >= 0.5 && t != std::numeric_limits<int32_t>::max())
        return t + 1;
    return t;
}

std::string doubleToStringUserFriendly_3Decimals(double x) {
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormat fmt(icu::UnicodeString("###,###,###,##0.000"), status);
    // If ICU cannot build the format, the number is still shown, but with six decimals and no
    // grouping.
    if (U_FAILURE(status))
        return std::to_string(x);
    // Exact ties go to the even last digit: 0.0625 is shown as 0.062 with a point as decimal
    // separator.
    fmt.setRoundingMode(icu::DecimalFormat::kRoundHalfEven);
    icu::UnicodeString text;
    fmt.format(x, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace qorvel::commons::qorvelComn
