// Number helpers of qorvelComn: unsigned widening, booleans as bytes, binary and hexadecimal
// text, big-endian fields in byte arrays, byte-array comparison and copying, random values,
// tolerant comparison, rounding-up division, minimum helpers and a three-decimal display.
//
// Positions are 0-based byte indexes. A big-endian field that does not fit raises
// FatalProgramError with the message of its table ("Not enough space", ...) before anything
// is read or written; a negative position raises std::out_of_range.
#pragma once

#include "commons/CompareResultType.h"
#include "commons/qorvelComn_ErrorKinds.h"
#include "commons/qvAsciiMath.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::commons::qorvelComn {

using ByteArray = std::vector<uint8_t>;
using OptByteArray = std::optional<std::vector<uint8_t>>;

// ---- unsigned widening ----
inline constexpr int32_t b2i(int8_t b) {
    return static_cast<uint8_t>(b);
}
inline constexpr int32_t b2iu(int8_t b) {
    return static_cast<uint8_t>(b);
}
inline constexpr int64_t b2l(int8_t b) {
    return static_cast<uint8_t>(b);
}
inline constexpr int64_t b2lu(int8_t b) {
    return static_cast<uint8_t>(b);
}
inline constexpr int16_t b2su(int8_t b) {
    return static_cast<uint8_t>(b);
}
inline constexpr int32_t s2i(int16_t s) {
    return static_cast<uint16_t>(s);
}
inline constexpr int32_t s2iu(int16_t s) {
    return static_cast<uint16_t>(s);
}
inline constexpr int64_t s2lu(int16_t s) {
    return static_cast<uint16_t>(s);
}
inline constexpr int64_t i2lu(int32_t i) {
    return static_cast<uint32_t>(i);
}

// ---- booleans as bytes ----
inline constexpr int8_t booleanToByte(bool flag) {
    return flag ? 1 : 0;
}
inline constexpr bool byteToBoolean(int8_t b) {
    return b != 0;
}
// 0 false, 1 true, anything else throws qorvelByteBooleanException.
bool byteToBooleanWithException(int8_t b);

// ---- binary and hexadecimal text ----
// Value of an ASCII hexadecimal digit, or -1 for any other character.
using qorvel::commons::hexDigitValueAscii;
std::string ConvertCardinalToBinaryString(int32_t value, int32_t minimumDigits);
std::string ConvertCardinalToBinaryString(int32_t value, int32_t minimumDigits,
                                          int32_t maximumDigits);
std::string IntToHex(int32_t value, int32_t minimumDigits);
bool IsAHexChar(char32_t c);
bool IsAHexString(std::string_view text);
// 0..15; any other character gives 0 and an internal-error report.
int32_t ConvertHexCharToDecimal(char32_t c);
// 32-bit wrapping sum of the digits.
int32_t ConvertHexStringToCardinal(std::string_view text);
std::string getHexStringFromByteArray(const OptByteArray& bytes);
std::string getHexStringFromByteArray(std::span<const uint8_t> bytes);
inline std::string getHexStringFromByteArray(const ByteArray& bytes) {
    return getHexStringFromByteArray(std::span<const uint8_t>(bytes));
}
void getHexStringFromByteArray(std::span<const uint8_t> bytes, std::string& buffer);
// Absent gives absent; odd length throws FatalProgramError "Invalid hex string has length N chars".
OptByteArray getByteArrayFromHexString(const std::optional<std::string>& text);

// ---- big-endian fields ----
char16_t getCharBigEndianFromByteArray(std::span<const uint8_t> a, int32_t pos);
void setCharBigEndianIntoByteArray(std::span<uint8_t> a, int32_t pos, char16_t value);
int16_t getInt16BigEndianFromByteArray(std::span<const uint8_t> a, int32_t pos);
void setInt16BigEndianIntoByteArray(std::span<uint8_t> a, int32_t pos, int32_t value);
int32_t getInt24BigEndianFromByteArray(std::span<const uint8_t> a, int32_t pos);
void setInt24BigEndianIntoByteArray(std::span<uint8_t> a, int32_t pos, int32_t value);
int32_t getInt32BigEndianFromByteArray(std::span<const uint8_t> a, int32_t pos);
void setInt32BigEndianIntoByteArray(std::span<uint8_t> a, int32_t pos, int32_t value);
float getFloatThroIntBigEndianFromByteArray(std::span<const uint8_t> a, int32_t pos);
void setFloatThroIntBigEndianIntoByteArray(std::span<uint8_t> a, int32_t pos, float value);
int64_t getInt56BigEndianFromByteArray(std::span<const uint8_t> a, int32_t pos);
void setInt56BigEndianIntoByteArray(std::span<uint8_t> a, int32_t pos, int64_t value);
int64_t getInt64BigEndianFromByteArray(std::span<const uint8_t> a, int32_t pos);
void setInt64BigEndianIntoByteArray(std::span<uint8_t> a, int32_t pos, int64_t value);
double getDoubleThroLongBigEndianFromByteArray(std::span<const uint8_t> a, int32_t pos);
void setDoubleThroLongBigEndianIntoByteArray(std::span<uint8_t> a, int32_t pos, double value);

// ---- byte arrays ----
int8_t compareSingleBytes_Unsigned(int8_t a, int8_t b);
// Unsigned comparison of count pairs; a stretch outside its array throws std::out_of_range.
int8_t compareByteArrays(std::span<const uint8_t> a1, int32_t off1, std::span<const uint8_t> a2,
                         int32_t off2, int32_t count);
// Signed comparison; absent arrays throw std::invalid_argument "arr1 was null" / "arr2 was null".
const CompareResultType& compareByteArrays(const OptByteArray& a1, const OptByteArray& a2);
const CompareResultType& compareByteArrays(std::span<const uint8_t> a1,
                                           std::span<const uint8_t> a2);
inline const CompareResultType& compareByteArrays(const ByteArray& a1, const ByteArray& a2) {
    return compareByteArrays(std::span<const uint8_t>(a1), std::span<const uint8_t>(a2));
}
OptByteArray deepClone(const OptByteArray& bytes);
ByteArray takeCopyOfByteArray(std::span<const uint8_t> bytes, int32_t start, int32_t count);
void initByteArray(std::span<uint8_t> bytes, int32_t pos, int32_t count, int8_t value);
// count 0 gives the same array (a copy of it here); otherwise count zero bytes inserted at pos.
ByteArray insertSpaceIntoArray(const ByteArray& bytes, int32_t pos, int32_t count);
// Low 8 bits of each UTF-16 unit; the first maximum units when 0 <= maximum < length.
ByteArray convertStringToByteArray_Ascii(std::string_view text, int32_t maximum);

// ---- random values ----
// A caller's generator of 32-bit values.
using RandomSource = std::function<uint32_t()>;
int8_t getRandomByte_PositiveNonZero(const RandomSource& random);
// Positions 0..count-1; count above the array length throws std::out_of_range.
void writeRandomByteArray_PositiveNonZero(const RandomSource& random, std::span<uint8_t> bytes,
                                          int32_t count);
// Uniform in [minimum, maximum] from the module's own generator (under the class-wide lock);
// a range that is not a positive 32-bit count throws std::invalid_argument.
int32_t getRandomInt(int32_t minimum, int32_t maximum);

// ---- arithmetic and display ----
bool areValuesAlmostEqual(double a, double b);
bool areValuesAlmostEqual(double a, double b, double tolerance);
// Zero divisor throws ArithmeticError "/ by zero".
int32_t divideRoundUpwards(int32_t dividend, int32_t divisor);
int64_t divideRoundUpwardsLong(int64_t dividend, int64_t divisor);
inline constexpr int32_t minimumValue(int32_t x, int32_t y) {
    return x < y ? x : y;
}
int32_t minIgnoringZero(int32_t x, int32_t y);
int32_t minIgnoringMinusOne(int32_t x, int32_t y);
double minIgnoringMinusOne(double x, double y);
// Truncation toward zero (saturating, NaN gives 0), plus 1 when the rest is 0.5 or more.
int32_t roundDoubleToInt(double x);
// "###,###,###,##0.000" with the default locale's separators, half-even.
std::string doubleToStringUserFriendly_3Decimals(double x);

}  // namespace qorvel::commons::qorvelComn
