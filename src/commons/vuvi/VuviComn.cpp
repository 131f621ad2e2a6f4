#include "commons/vuvi/VuviComn.h"

#include "commons/ByRefFloat.h"
#include "commons/qorvelComn_DecimalText.h"
#include "commons/qorvelComn_Numbers.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"
#include "commons/qvAsciiMath.h"
#include "commons/qvTimeZones.h"
#include "commons/vuvi/VuviDeserializationException.h"
#include "commons/vuvi/VuviDeserializerHelper.h"
#include "commons/vuvi/VuviObject.h"
#include "commons/vuvi/VuviSerializable.h"
#include "commons/vuvi/VuviSerializerHelper.h"

#include <unicode/basictz.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace qorvel::vuvi {

namespace qc = commons::qorvelComn;

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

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

constexpr int kFractionDigits = 10;

// When the shortest text of value ends in a 5 just past the tenth fraction digit, the value
// rounded by its exact binary value to ten fraction digits ("0.0000000001" for 5e-11, which
// lies above the tie); otherwise "" (the shortest digits round the same as the binary value).
std::string tieDecidedByBinaryValue(double value) {
    if (!std::isfinite(value) || value == 0)
        return std::string();
    char buf[64];
    const auto shortest =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<size_t>(shortest.ptr - buf));
    const size_t e = text.find('e');
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    size_t digits = 0;
    for (size_t i = 0; i < e; ++i)
        digits += text[i] >= '0' && text[i] <= '9';
    // The last digit stands for 10^(exponent - digits + 1).
    if (text[e - 1] != '5' || exponent - static_cast<int>(digits) + 1 != -(kFractionDigits + 1))
        return std::string();
    const auto exact =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, kFractionDigits);
    return std::string(buf, exact.ptr);
}

// Parses the unsigned decimal digits at pos (one at least); false when there are none or
// the number passes limit. Any script's decimal digits count: dates once were written in the
// locale's digits.
bool takeDigits(std::string_view text, size_t& pos, int64_t limit, int64_t& out) {
    bool any = false;
    out = 0;
    while (pos < text.size()) {
        size_t next = pos;
        const char32_t c = qc::utf8Next(text, next);
        if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER)
            break;
        const int digit = u_charDigitValue(static_cast<UChar32>(c));
        if (out > (limit - digit) / 10)
            return false;
        out = out * 10 + digit;
        pos = next;
        any = true;
    }
    return any;
}

// Days from 1970-01-01 to the first of the month in the proleptic Gregorian calendar.
int64_t daysToMonthStart(int64_t year, int64_t month) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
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

// Years the date form holds: calendars wrap silently past about year 5,800,000 either way.
constexpr int32_t kMaxDateYear = 5'000'000;

constexpr int64_t kDayMs = 86'400'000;
// Local days further than this from the epoch (about 100,000 years) are counted here in
// integers: ICU's calendars count milliseconds in doubles, which from about 285,000 years on
// no longer hold every millisecond. So far from 1582 the calendar is the Gregorian one after
// the epoch and the Julian one before it.
constexpr int64_t kFarDays = 36'500'000;
// 15 October 1582, the first Gregorian day.
constexpr int64_t kGregorianFirstDay = -141'427;
constexpr int64_t kGregorianFirstYear = 1582;

// Days from 1970-01-01 to the first of the month in the proleptic Julian calendar (the same
// as the Gregorian one from 1 March 200 to 28 February 300).
int64_t julianDaysToMonthStart(int64_t year, int64_t month) {
    year -= month <= 2;
    const int64_t era = commons::floorDiv(year, 4);
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    return era * 1461 + (year - era * 4) * 365 + doy - 719'470;
}

struct CivilDate {
    int64_t year, month, day;
};

// The date of a day far from the epoch: Gregorian after it, Julian before it.
CivilDate civilOfFarDay(int64_t days) {
    const bool gregorian = days >= 0;
    const int64_t z = days + (gregorian ? 719'468 : 719'470);
    const int64_t cycle = gregorian ? 146'097 : 1461;
    const int64_t era = commons::floorDiv(z, cycle);
    const int64_t doe = z - era * cycle;
    const int64_t yoe = gregorian ? (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365
                                  : (doe - doe / 1460) / 365;
    const int64_t doy = doe - (gregorian ? 365 * yoe + yoe / 4 - yoe / 100 : 365 * yoe);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * (gregorian ? 400 : 4) + (month <= 2 ? 1 : 0), month, day};
}

// A lenient Gregorian calendar (Julian before October 1582, as the date form has always been
// read) in that zone, whatever the process's locale; takes the zone.
std::unique_ptr<icu::GregorianCalendar> dateCalendar(icu::TimeZone* zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto cal = std::make_unique<icu::GregorianCalendar>(zone, icu::Locale::getRoot(), status);
    if (U_FAILURE(status))
        throw std::runtime_error("No Gregorian calendar for the date form");
    cal->setLenient(true);
    cal->clear();
    return cal;
}

// "+HHMM", or "+HHMMSS" when the offset has seconds.
void appendOffset(std::string& out, int32_t seconds) {
    out.push_back(seconds < 0 ? '-' : '+');
    const int32_t a = seconds < 0 ? -seconds : seconds;
    char buf[16];
    const int n =
        a % 60 != 0 ? std::snprintf(buf, sizeof buf, "%02d%02d%02d", a / 3600, a / 60 % 60, a % 60)
                    : std::snprintf(buf, sizeof buf, "%02d%02d", a / 3600, a / 60 % 60);
    out.append(buf, static_cast<size_t>(n));
}

// The offset in seconds of a text that is exactly "+HHMM" or "+HHMMSS" (or with '-'), below
// 24 hours; none otherwise.
std::optional<int32_t> parseOffset(std::string_view s) {
    if ((s.size() != 5 && s.size() != 7) || (s[0] != '+' && s[0] != '-'))
        return std::nullopt;
    int32_t part[3] = {0, 0, 0};
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        part[(i - 1) / 2] = part[(i - 1) / 2] * 10 + (s[i] - '0');
    }
    if (part[0] > 23 || part[1] > 59 || part[2] > 59)
        return std::nullopt;
    const int32_t seconds = part[0] * 3600 + part[1] * 60 + part[2];
    return s[0] == '-' ? -seconds : seconds;
}

// The texts the number form writes for not-a-number and the infinities, with an optional sign.
std::optional<double> parseNonFinite(std::string_view s) {
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+'))
        s.remove_prefix(1);
    if (s == "NaN")
        return negative ? -std::numeric_limits<double>::quiet_NaN()
                        : std::numeric_limits<double>::quiet_NaN();
    if (s == "INF")
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    return std::nullopt;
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
    // One formatter per thread: making one costs far more than formatting a number. The
    // symbols are fixed ('.', ASCII digits, '-', "NaN", "INF"): a document does not follow the
    // process's locale.
    thread_local std::unique_ptr<icu::DecimalFormat> fmt = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto f = std::make_unique<icu::DecimalFormat>(
            icu::UnicodeString("#########0.0000000000"),
            new icu::DecimalFormatSymbols(icu::Locale("en_US_POSIX"), status), status);
        if (U_FAILURE(status))
            throw std::runtime_error("No decimal format for the document form");
        f->setRoundingMode(icu::DecimalFormat::kRoundHalfEven);
        return f;
    }();
    icu::UnicodeString text;
    const std::string tie = tieDecidedByBinaryValue(value);
    if (tie.empty()) {
        fmt->format(value, text);
    } else {
        UErrorCode status = U_ZERO_ERROR;
        fmt->format(icu::StringPiece(tie), text, nullptr, status);
        if (U_FAILURE(status))
            throw std::runtime_error("Decimal text refused by the decimal format");
    }
    return toUtf8(text);
}

std::string VuviComn::formatDate(const Date& date) {
    const int64_t ms = date.getTime();
    const auto outOfRange = [ms] {
        return std::invalid_argument(
            "Date out of the range of the document form: " + std::to_string(ms) + " ms");
    };
    const auto zone = commons::qvTimeZones::createDefault();
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    zone->getOffset(static_cast<UDate>(ms), false, raw, dst, status);
    if (U_FAILURE(status))
        throw std::runtime_error("No zone offset for the date " + std::to_string(ms));
    const int32_t offsetSeconds = (raw + dst) / 1000;
    int64_t f[6] = {};
    int64_t local = 0;
    if (__builtin_add_overflow(ms, int64_t{raw} + dst, &local))
        throw outOfRange();
    if (local / kDayMs > kFarDays || local / kDayMs < -kFarDays) {
        int64_t days = local / kDayMs, inDay = local % kDayMs;
        if (inDay < 0) {
            inDay += kDayMs;
            --days;
        }
        const CivilDate civil = civilOfFarDay(days);
        f[0] = civil.year;
        f[1] = civil.month;
        f[2] = civil.day;
        f[3] = inDay / 3'600'000;
        f[4] = inDay / 60'000 % 60;
        f[5] = inDay / 1000 % 60;
    } else {
        auto cal = dateCalendar(zone->clone());
        cal->setTime(static_cast<UDate>(ms), status);
        constexpr UCalendarDateFields kFields[6] = {UCAL_EXTENDED_YEAR, UCAL_MONTH,  UCAL_DATE,
                                                    UCAL_HOUR_OF_DAY,   UCAL_MINUTE, UCAL_SECOND};
        for (int i = 0; i < 6 && U_SUCCESS(status); ++i)
            f[i] = cal->get(kFields[i], status);
        ++f[1];
    }
    if (U_FAILURE(status) || f[0] <= -kMaxDateYear || f[0] >= kMaxDateYear)
        throw outOfRange();
    char buf[96];
    const int n = std::snprintf(
        buf, sizeof buf, "%s%04lld-%02lld-%02lld-%02lld-%02lld-%02lld", f[0] < 0 ? "-" : "",
        static_cast<long long>(f[0] < 0 ? -f[0] : f[0]), static_cast<long long>(f[1]),
        static_cast<long long>(f[2]), static_cast<long long>(f[3]), static_cast<long long>(f[4]),
        static_cast<long long>(f[5]));
    std::string text(buf, static_cast<size_t>(n));
    // A wall time that does not name this instant alone (the hour repeated when the clocks go
    // back) carries the zone's offset; what does not read back to its second even so (an
    // offset of a day or more, which the reader takes for other text) is refused.
    const int64_t second = ms - ((ms % 1000) + 1000) % 1000;
    if (const auto plain = parseDate(text); plain && plain->getTime() == second)
        return text;
    appendOffset(text, offsetSeconds);
    if (const auto marked = parseDate(text); !marked || marked->getTime() != second)
        throw outOfRange();
    return text;
}

std::optional<VuviComn::Date> VuviComn::parseDate(std::string_view text) {
    // "yyyy-MM-dd-HH-mm-ss": six runs of digits joined by '-' (a '-' before a year before 1 BC);
    // anything after the seconds is ignored unless it is a zone offset alone. Every field may
    // pass its range and carries into the next larger one.
    constexpr int64_t kFieldLimit = 1'000'000'000'000'000'000;
    int64_t f[6];
    size_t pos = 0;
    const bool negativeYear = !text.empty() && text[0] == '-';
    pos += negativeYear;
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && (pos >= text.size() || text[pos++] != '-'))
            return std::nullopt;
        if (!takeDigits(text, pos, kFieldLimit, f[i]))
            return std::nullopt;
    }
    const std::optional<int32_t> offset = parseOffset(text.substr(pos));
    int64_t year = negativeYear ? -f[0] : f[0], month = f[1], day = f[2], hour = f[3],
            minute = f[4], second = f[5];
    minute += second / 60;
    second %= 60;
    hour += minute / 60;
    minute %= 60;
    day += hour / 24;
    hour %= 24;
    // Month 0 is December of the year before.
    const int64_t monthIndex = month - 1;
    year += monthIndex >= 0 ? monthIndex / 12 : -1;
    month = (monthIndex % 12 + 12) % 12 + 1;
    // Calendars wrap silently past about year 5,800,000 either way: refuse a date from year
    // 5,000,000 on, or before -5,000,000.
    if (year >= kMaxDateYear || year <= -kMaxDateYear || day > INT32_MAX ||
        daysToMonthStart(year, month) + day - 1 >= daysToMonthStart(kMaxDateYear, 1))
        return std::nullopt;
    // The year's own calendar, the other one where the day lands on the other side of 15
    // October 1582, as ICU's lenient Gregorian calendar counts.
    const auto monthStart = [year, month](bool gregorian) {
        return gregorian ? daysToMonthStart(year, month) : julianDaysToMonthStart(year, month);
    };
    int64_t days = monthStart(year >= kGregorianFirstYear) + day - 1;
    if ((year >= kGregorianFirstYear) != (days >= kGregorianFirstDay))
        days = monthStart(year < kGregorianFirstYear) + day - 1;
    if (days > kFarDays || days < -kFarDays) {
        const int64_t local = days * kDayMs + hour * 3'600'000 + minute * 60'000 + second * 1000;
        if (offset)
            return Date(local - *offset * int64_t{1000});
        const auto zone = commons::qvTimeZones::createDefault();
        // As ICU's calendars resolve a wall time: a skipped one by the offset before the
        // change, a repeated one by the offset after it.
        UErrorCode status = U_ZERO_ERROR;
        int32_t raw = 0, dst = 0;
        if (const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(zone.get()))
            basic->getOffsetFromLocal(static_cast<UDate>(local), UCAL_TZ_LOCAL_FORMER,
                                      UCAL_TZ_LOCAL_LATTER, raw, dst, status);
        else
            zone->getOffset(static_cast<UDate>(local), true, raw, dst, status);
        if (U_FAILURE(status))
            return std::nullopt;
        return Date(local - raw - dst);
    }
    auto cal = dateCalendar(offset ? icu::TimeZone::getGMT()->clone()
                                   : commons::qvTimeZones::createDefault().release());
    cal->set(UCAL_EXTENDED_YEAR, static_cast<int32_t>(year));
    cal->set(UCAL_MONTH, static_cast<int32_t>(month - 1));
    cal->set(UCAL_DATE, static_cast<int32_t>(day));
    cal->set(UCAL_HOUR_OF_DAY, static_cast<int32_t>(hour));
    cal->set(UCAL_MINUTE, static_cast<int32_t>(minute));
    cal->set(UCAL_SECOND, static_cast<int32_t>(second));
    UErrorCode status = U_ZERO_ERROR;
    const UDate at = cal->getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return Date(static_cast<int64_t>(at) - (offset ? *offset * int64_t{1000} : 0));
}

bool VuviComn::parseDouble(std::string_view text, double& out) {
    const std::string trimmed = qc::trim(text);
    std::string_view s(trimmed);
    if (const auto special = parseNonFinite(s)) {
        out = *special;
        return true;
    }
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
    const std::string trimmed = qc::trim(text);
    if (const auto special = parseNonFinite(trimmed)) {
        out = static_cast<float>(*special);
        return true;
    }
    if (!isDecimalFloatText(trimmed))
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
