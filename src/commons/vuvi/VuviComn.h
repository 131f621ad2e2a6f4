// The Vuvi value codec (text forms of texts, characters, byte arrays, numbers and dates) and
// the whole-document operations.
//
// Text forms: booleans "T"/"F"; integers signed decimal; characters '~', '|', '{', '}' as
// "~0".."~3"; texts escaped the same way; byte arrays "X" and two lower-case hexadecimal digits
// per byte. Numbers and dates are locale-free, whatever the process's locale: ASCII digits,
// '.', '-', the Gregorian calendar (Julian before 15 October 1582).
// - Floating point: the pattern "#########0.0000000000"; not-a-number and the infinities are
//   "NaN", "INF" and "-INF" and read back as such.
// - Dates: "yyyy-MM-dd-HH-mm-ss" in the process's default time zone, milliseconds dropped;
//   the year is astronomical: "0000" is 1 BC and "-0001" 2 BC. A wall time that names two
//   instants (the hour repeated when the clocks go back) stands for the later one; the earlier
//   one is written with the zone's offset after the seconds ("+0200", "-033000" with seconds),
//   and a text ending in such an offset is read in that offset. Dates from year 5,000,000 on,
//   or before year -5,000,000, are refused by the adders and the writer
//   (std::invalid_argument).
//
// Documents: "VUVI1|" followed by the root object, or "~4" for an absent tree. The reader and
// the writer refuse nesting deeper than MAX_NESTING_DEPTH objects. Every operation is
// stateless and may run on any thread; results belong to the caller.
#pragma once

#include "commons/qorvelComn_Dates.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::vuvi {

class VuviObject;
class VuviSerializable;

class VuviComn {
public:
    static constexpr const char* ARGOSERIALIZATIONVERSION_1 = "VUVI1";
    // Deep enough for any real document, shallow enough for the recursion of reader and writer.
    static constexpr int32_t MAX_NESTING_DEPTH = 1000;

    using Bytes = std::vector<uint8_t>;
    using Date = commons::qorvelComn::Date;

    // ---- value codec ----
    [[nodiscard]] static std::optional<std::string> encodeStringForSerialization(
        const std::optional<std::string>& text);
    static void encodeStringForSerialization(std::string_view text, std::string& out);
    [[nodiscard]] static std::optional<std::string> decodeStringForDeserialization(
        const std::optional<std::string>& text);
    [[nodiscard]] static std::string encodeCharForSerialization(char16_t c);
    // Absent throws "Value is not a char"; a text that is no character form throws
    // "The field is not a char field" (std::runtime_error).
    [[nodiscard]] static char16_t decodeCharForDeserialization(
        const std::optional<std::string>& text);
    [[nodiscard]] static std::optional<std::string> encodeByteArrayForSerialization(
        const std::optional<Bytes>& bytes);
    [[nodiscard]] static std::string encodeByteArrayForSerialization(std::span<const uint8_t> b);
    // Odd digit count throws "Invalid number of hexa characters"; a bad digit throws the
    // error of ConvertHexCharToDecimal.
    [[nodiscard]] static std::optional<Bytes> decodeByteArrayForDeserialization(
        const std::optional<std::string>& text);
    static void getHexStringFromByteArray(const std::optional<Bytes>& bytes, std::string& buffer);
    static void getHexStringFromByteArray(std::span<const uint8_t> bytes, std::string& buffer);
    static void getHexStringFromByteArray(const Bytes& bytes, std::string& buffer) {
        getHexStringFromByteArray(std::span<const uint8_t>(bytes), buffer);
    }
    // 0..15; another character throws "Invalid hex char in ConvertHexCharToDecimal:" + c.
    [[nodiscard]] static int32_t ConvertHexCharToDecimal(char32_t c);

    // Number and date forms (the adders, getters and the writer use these).
    [[nodiscard]] static std::string formatDouble(double value);
    [[nodiscard]] static std::string formatDate(const Date& date);
    // Throws std::invalid_argument for a date beyond the form's years.
    // Lenient reading (a field beyond its range carries over); absent when the text does not
    // match the pattern up to the seconds.
    [[nodiscard]] static std::optional<Date> parseDate(std::string_view text);
    // Decimal floating-point text with '.', optional sign and exponent, or the texts of
    // not-a-number and the infinities, white space at either end ignored; false for anything
    // else.
    [[nodiscard]] static bool parseDouble(std::string_view text, double& out);
    [[nodiscard]] static bool parseFloat(std::string_view text, float& out);

    // ---- documents ----
    [[nodiscard]] static std::string serializeObjectTree_Native(
        const std::shared_ptr<VuviObject>& root);
    [[nodiscard]] static std::string serializeObjectTree_Foreign(VuviSerializable* root);
    // Absent for the document "VUVI1|~4"; throws VuviDeserializationException.
    [[nodiscard]] static std::shared_ptr<VuviObject> deserializeObjectTree(std::string_view text);
};

}  // namespace qorvel::vuvi
