#include "commons/vuvi/VuviComn.h"

#include "commons/ByRefFloat.h"
#include "commons/qorvelComn_DecimalText.h"
#include "commons/qorvelComn_Numbers.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"
#include "commons/qvTimeZones.h"
#include "commons/vuvi/VuviDeserializationException.h"
#include "commons/vuvi/VuviDeserializerHelper.h"
#include "commons/vuvi/VuviObject.h"
#include "commons/vuvi/VuviSerializable.h"
#include "commons/vuvi/VuviSerializerHelper.h"

#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qorvel::vuvi {

namespace qc = commons::qorvelComn;

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Reader steps; depth counts the objects open around the current one.
std::shared_ptr<VuviObject> processObject(VuviDeserializerHelper& reader, int32_t depth);

// Absent for a null entry.
std::shared_ptr<VuviAnyData> processField(VuviDeserializerHelper& reader, int32_t depth) {
    const auto t = reader.getNextToken();
    if (!t)
        throw VuviDeserializationException(
            "Did not find | at beginning of field; data ended abruptly");
    if (*t != "|")
        throw VuviDeserializationException("Did not find | at field");
    const auto u = reader.getNextToken();
    if (!u)
        throw VuviDeserializationException("Did not find data after |");
    if (*u == "{") {
        reader.returnToken();
        return processObject(reader, depth);
    }
    if (*u == "~4")
        return nullptr;
    if (*u == "|" || *u == "}") {
        reader.returnToken();
        return std::make_shared<VuviValue>(std::string());
    }
    return std::make_shared<VuviValue>(std::string(*u));
}

std::shared_ptr<VuviObject> processObject(VuviDeserializerHelper& reader, int32_t depth) {
    if (depth >= VuviComn::MAX_NESTING_DEPTH)
        throw VuviDeserializationException("Objects nested deeper than " +
                                           std::to_string(VuviComn::MAX_NESTING_DEPTH) + " levels");
    auto object = std::make_shared<VuviObject>();
    auto t = reader.getNextToken();
    if (!t)
        throw VuviDeserializationException(
            "Did not find { at beginning of object; data ended abruptly");
    if (*t != "{")
        throw VuviDeserializationException("Did not find { at object");
    for (;;) {
        t = reader.getNextToken();
        if (!t)
            throw VuviDeserializationException("Did not find data after {");
        if (*t == "}")
            return object;
        if (*t != "|")
            throw VuviDeserializationException("Found invalid character " + std::string(*t) +
                                               " after {");
        reader.returnToken();
        object->addVuvi(processField(reader, depth + 1));
    }
}

// Only decimal floating-point characters; from_chars would also take "inf" and "nan".
bool isDecimalFloatText(std::string_view s) {
    if (s.empty())
        return false;
    bool digit = false;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-')
            return false;
    }
    return digit;
}

}  // namespace

// ---- value codec ----

void VuviComn::encodeStringForSerialization(std::string_view text, std::string& out) {
    // One pass gives what the four replacement passes ("~", "|", "{", "}") give: the tilde pass
    // comes first, so no inserted tilde is seen again.
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        char code;
        switch (c) {
            case '~':
                code = '0';
                break;
            case '|':
                code = '1';
                break;
            case '{':
                code = '2';
                break;
            case '}':
                code = '3';
                break;
            default:
                continue;
        }
        out.append(text.substr(start, i - start));
        out.push_back('~');
        out.push_back(code);
        start = i + 1;
    }
    out.append(text.substr(start));
}

std::optional<std::string> VuviComn::encodeStringForSerialization(
    const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    std::string out;
    out.reserve(text->size());
    encodeStringForSerialization(*text, out);
    return out;
}

std::optional<std::string> VuviComn::decodeStringForDeserialization(
    const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    // Escapes "~0".."~3" never overlap (their second character is no tilde), so one left-to-
    // right pass gives what the four passes "~3", "~2", "~1", "~0" give.
    const std::string& s = *text;
    if (s.find('~') == std::string::npos)
        return s;
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '~' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
            out.push_back("~|{}"[s[i + 1] - '0']);
            ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string VuviComn::encodeCharForSerialization(char16_t c) {
    switch (c) {
        case u'~':
            return "~0";
        case u'|':
            return "~1";
        case u'{':
            return "~2";
        case u'}':
            return "~3";
        default:
            break;
    }
    std::string out;
    qc::appendUtf8(out, c);
    return out;
}

char16_t VuviComn::decodeCharForDeserialization(const std::optional<std::string>& text) {
    if (!text)
        throw std::runtime_error("Value is not a char");
    const std::string& s = *text;
    if (s.size() == 2 && s[0] == '~' && s[1] >= '0' && s[1] <= '3')
        return static_cast<char16_t>("~|{}"[s[1] - '0']);
    size_t pos = 0;
    if (!s.empty()) {
        const char32_t cp = qc::utf8Next(s, pos);
        // One character is one UTF-16 unit: a code point above U+FFFF is two.
        if (pos == s.size() && cp <= 0xFFFF)
            return static_cast<char16_t>(cp);
    }
    throw std::runtime_error("The field is not a char field");
}

std::optional<std::string> VuviComn::encodeByteArrayForSerialization(
    const std::optional<Bytes>& bytes) {
    if (!bytes)
        return std::nullopt;
    return encodeByteArrayForSerialization(std::span<const uint8_t>(*bytes));
}

std::string VuviComn::encodeByteArrayForSerialization(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(1 + bytes.size() * 2);
    out.push_back('X');
    getHexStringFromByteArray(bytes, out);
    return out;
}

std::optional<VuviComn::Bytes> VuviComn::decodeByteArrayForDeserialization(
    const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    const std::string& s = *text;
    if (s.empty())
        return Bytes();
    // Characters after the marker, as code points (the marker itself is not examined).
    std::u32string digits;
    size_t pos = 0;
    qc::utf8Next(s, pos);
    while (pos < s.size())
        digits.push_back(qc::utf8Next(s, pos));
    if (digits.size() % 2 != 0)
        throw std::runtime_error("Invalid number of hexa characters");
    Bytes out;
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(16 * ConvertHexCharToDecimal(digits[i]) +
                                           ConvertHexCharToDecimal(digits[i + 1])));
    return out;
}

void VuviComn::getHexStringFromByteArray(const std::optional<Bytes>& bytes, std::string& buffer) {
    if (bytes)
        getHexStringFromByteArray(std::span<const uint8_t>(*bytes), buffer);
}

void VuviComn::getHexStringFromByteArray(std::span<const uint8_t> bytes, std::string& buffer) {
    const size_t at = buffer.size();
    buffer.resize(at + bytes.size() * 2);
    char* o = buffer.data() + at;
    for (uint8_t b : bytes) {
        *o++ = kHexDigits[b >> 4];
        *o++ = kHexDigits[b & 15];
    }
}

int32_t VuviComn::ConvertHexCharToDecimal(char32_t c) {
    if (qc::IsAHexChar(c))
        return qc::ConvertHexCharToDecimal(c);
    std::string text = "Invalid hex char in ConvertHexCharToDecimal:";
    qc::appendUtf8(text, c);
    throw std::runtime_error(text);
}

std::string VuviComn::formatDouble(double value) {
    // One formatter per thread, remade when the default locale changes: making one costs far
    // more than formatting a number.
    struct Cached {
        std::string locale;
        std::unique_ptr<icu::DecimalFormat> fmt;
    };
    thread_local Cached cached;
    const char* locale = icu::Locale::getDefault().getName();
    if (!cached.fmt || cached.locale != locale) {
        UErrorCode status = U_ZERO_ERROR;
        auto fmt = std::make_unique<icu::DecimalFormat>(icu::UnicodeString("#########0.0000000000"),
                                                        status);
        if (U_FAILURE(status))
            throw std::runtime_error("No decimal format for the default locale");
        fmt->setRoundingMode(icu::DecimalFormat::kRoundHalfEven);
        cached.fmt = std::move(fmt);
        cached.locale = locale;
    }
    icu::UnicodeString text;
    cached.fmt->format(value, text);
    return toUtf8(text);
}

std::string VuviComn::formatDate(const Date& date) {
    UErrorCode status = U_ZERO_ERROR;
    std::string text =
        commons::qvTimeZones::format(date.getTime(), icu::UnicodeString("yyyy-MM-dd-HH-mm-ss"),
                                     icu::Locale::getDefault(), status);
    if (U_FAILURE(status))
        throw std::runtime_error("No date format for the default locale");
    return text;
}

std::optional<VuviComn::Date> VuviComn::parseDate(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto fmt = commons::qvTimeZones::createDateFormat(
        icu::UnicodeString("yyyy-MM-dd-HH-mm-ss"), icu::Locale::getDefault(), status);
    if (!fmt)
        return std::nullopt;
    fmt->setLenient(true);
    icu::ParsePosition position(0);
    const UDate d = fmt->parse(toUnicode(text), position);
    if (position.getIndex() == 0 || position.getErrorIndex() >= 0)
        return std::nullopt;
    return Date(static_cast<int64_t>(std::floor(d)));
}

bool VuviComn::parseDouble(std::string_view text, double& out) {
    const std::string trimmed = qc::trim(text);
    std::string_view s(trimmed);
    if (!isDecimalFloatText(s))
        return false;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s[0] == '+' || s[0] == '-')
        return false;
    double value = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    if (r.ptr != s.data() + s.size())
        return false;
    if (r.ec == std::errc::result_out_of_range)
        value = std::isinf(qc::detail::floatBeyondRange(s, false)) ? HUGE_VAL : 0.0;
    else if (r.ec != std::errc())
        return false;
    out = negative ? -value : value;
    return true;
}

bool VuviComn::parseFloat(std::string_view text, float& out) {
    if (!isDecimalFloatText(qc::trim(text)))
        return false;
    commons::ByRefFloat holder;
    if (!qc::tryStrToFloat(std::string(text), holder))
        return false;
    out = holder.value;
    return true;
}

// ---- documents ----

std::string VuviComn::serializeObjectTree_Native(const std::shared_ptr<VuviObject>& root) {
    VuviSerializerHelper writer;
    writer.addHeader();
    if (root)
        root->doVuviSerialize(writer);
    else
        writer.appendRaw("~4");
    return writer.getString();
}

std::string VuviComn::serializeObjectTree_Foreign(VuviSerializable* root) {
    VuviSerializerHelper writer;
    writer.addHeader();
    if (root)
        root->doVuviSerialize(writer);
    else
        writer.appendRaw("~4");
    return writer.getString();
}

std::shared_ptr<VuviObject> VuviComn::deserializeObjectTree(std::string_view text) {
    VuviDeserializerHelper reader(text);
    reader.verifyHeader();
    const std::shared_ptr<VuviAnyData> root = processField(reader, 0);
    if (!root)
        return nullptr;
    if (root->kind() == VuviAnyData::Kind::Value)
        throw VuviDeserializationException("Root object was a value; not supported");
    if (root->kind() != VuviAnyData::Kind::Object)
        throw VuviDeserializationException("Unknown type of root object");
    return std::static_pointer_cast<VuviObject>(root);
}

}  // namespace qorvel::vuvi
