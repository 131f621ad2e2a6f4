/*
 * Turns time-zone rules, read from compiled TZif files or POSIX TZ text, into offsets and
 * abbreviations that can be looked up by UTC instant. A zone name becomes a path below the
 * database directory, the file is read under a size bound together with its identity, and the
 * bytes are decoded into transitions, types and an optional footer rule. Lookups use the
 * transition table first and the footer rule after its last entry; the rule works out each year's
 * two changes with the civil-day arithmetic. Malformed input comes back as an empty optional or an
 * empty string, and nothing is kept between calls.
 */
#include "commons/qvTzif.h"
#include "commons/qvAsciiMath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

namespace qorvel::commons {

namespace {

constexpr int64_t kDaySeconds = 86'400;
// RFC 8536: offsets lie strictly between -25 and +26 hours.
constexpr int32_t kMinUtOffset = -89'999;
constexpr int32_t kMaxUtOffset = 93'599;
// zic writes nothing earlier than -2^59 ("the big bang"); later than +2^59 is no real time.
constexpr int64_t kTimeBound = int64_t{1} << 59;
// The database's largest file has about 300 transitions; ICU's rule building grows with the
// square of the count.
constexpr uint64_t kMaxTransitions = 2048;
// POSIX rule times may reach a week beyond either end of the day (RFC 8536 section 3.3.1).
constexpr int32_t kMaxRuleHours = 167;

using qorvel::commons::floorDiv;
using qorvel::commons::floorMod;

bool isLeapYear(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Plain range tests do not depend on the process locale, and a negative char is simply no digit.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// ---- POSIX TZ text ----

class RuleText {
public:
    // Keeps a view, not a copy: the text must outlive the reader.
    explicit RuleText(std::string_view text) : gText(text) {}
    bool atEnd() const { return gPos == gText.size(); }
    // Moves on only when the character matches, so optional signs and separators can be tried
    // without losing the position.
    bool next(char c) {
        if (gPos < gText.size() && gText[gPos] == c) {
            ++gPos;
            return true;
        }
        return false;
    }
    // The end reads as '\0', which is no digit and no comma, so the scans stop there. An embedded
    // zero byte looks the same; atEnd() tells the two apart.
    char peek() const { return gPos < gText.size() ? gText[gPos] : '\0'; }

    // "CET" (three or more letters) or "<+0330>" (letters, digits, signs).
    bool name(std::string& out) {
        const size_t from = gPos;
        if (next('<')) {
            while (gPos < gText.size() && (isAlpha(gText[gPos]) || isDigit(gText[gPos]) ||
                                           gText[gPos] == '+' || gText[gPos] == '-'))
                ++gPos;
            // The brackets are left out: in "<+0330>" the scan stops at index 6, and five
            // characters from index 1 give "+0330".
            out.assign(gText.substr(from + 1, gPos - from - 1));
            if (!next('>'))
                return false;
        } else {
            while (gPos < gText.size() && isAlpha(gText[gPos]))
                ++gPos;
            // Stops at the first character that is not a letter, so "CET-1" gives "CET" and leaves
            // "-1" for clock().
            out.assign(gText.substr(from, gPos - from));
        }
        // No upper bound, as in the C library: the text bounds it.
        return out.size() >= 3;
    }

    // [+-]h[h..][:mm[:ss]] in seconds, the hours at most maxHours.
    bool clock(int32_t maxHours, int32_t& seconds) {
        // The sign covers the whole value, so it is set aside and applied last: "-3:30" is -12600
        // seconds, not -10800 + 1800.
        const bool negative = next('-');
        if (!negative)
            (void)next('+');
        int32_t hours = 0;
        // Three digits are read for either use; maxHours makes the difference, 24 for an offset
        // and 167 for a rule time.
        if (!number(3, maxHours, hours))
            return false;
        int32_t minutes = 0, secs = 0;
        if (next(':')) {
            if (!number(2, 59, minutes))
                return false;
            if (next(':') && !number(2, 59, secs))
                return false;
        }
        seconds = hours * 3600 + minutes * 60 + secs;
        if (negative)
            seconds = -seconds;
        return true;
    }

    // Up to maxDigits decimal digits (at least one) with a value at most max.
    bool number(int maxDigits, int32_t max, int32_t& out) {
        // A digit left over after maxDigits is a failure, so "1234" read with three digits is
        // refused rather than split. The position is not put back on failure; the callers give up
        // on the whole text.
        int digits = 0;
        out = 0;
        while (digits < maxDigits && isDigit(peek())) {
            out = out * 10 + (gText[gPos++] - '0');
            ++digits;
        }
        return digits > 0 && !isDigit(peek()) && out <= max;
    }

    bool date(qvPosixTzDate& d) {
        if (next('J')) {
            // Days 1 to 365, with 29 February never counted: day 60 is 1 March in any year.
            d.kind = qvPosixTzDate::Kind::JulianNoLeap;
            if (!number(3, 365, d.day) || d.day < 1)
                return false;
        } else if (next('M')) {
            // "M3.5.0" is month 3, week 5, day 0 (Sunday); week 5 means the last such weekday of
            // the month, which ruleDay works out.
            d.kind = qvPosixTzDate::Kind::MonthWeekDay;
            if (!number(2, 12, d.month) || d.month < 1 || !next('.') || !number(1, 5, d.week) ||
                d.week < 1 || !next('.') || !number(1, 6, d.day))
                return false;
        } else {
            d.kind = qvPosixTzDate::Kind::ZeroBased;
            // Day 59 is 29 February in leap years and 1 March in others.
            if (!number(3, 365, d.day))
                return false;
        }
        // A date without "/time" changes at 02:00 local time; clock() overwrites this only when a
        // slash follows.
        d.timeSeconds = 7200;
        return !next('/') || clock(kMaxRuleHours, d.timeSeconds);
    }

private:
    std::string_view gText;
    size_t gPos = 0;
};

// The day (from the epoch) on which the rule's date falls in that year.
int64_t ruleDay(const qvPosixTzDate& d, int64_t year) {
    // The result is a local calendar day; daylightInYear adds the time of day and takes off the
    // offset.
    const int64_t jan1 = qvDaysFromCivil(year, 1, 1);
    switch (d.kind) {
        case qvPosixTzDate::Kind::JulianNoLeap:
            // From day 60 on, a leap year needs one more day to step over 29 February: day 60 of
            // 2024 is 1 January + 59 + 1, that is 1 March.
            return jan1 + d.day - 1 + (isLeapYear(year) && d.day >= 60 ? 1 : 0);
        case qvPosixTzDate::Kind::ZeroBased:
            return jan1 + d.day;
        case qvPosixTzDate::Kind::MonthWeekDay:
            break;
    }
    const int64_t first = qvDaysFromCivil(year, d.month, 1);
    const int64_t nextMonth =
        d.month == 12 ? qvDaysFromCivil(year + 1, 1, 1) : qvDaysFromCivil(year, d.month + 1, 1);
    // 1970-01-01 was a Thursday (4, counting Sunday as 0).
    int64_t day = first + floorMod(d.day - floorMod(first + 4, 7), 7) + 7 * (d.week - 1);
    // Week 5 can run past the month, and one step back is then enough. For M10.5.0 in 2025 the
    // first Sunday is 5 October, four weeks later is 2 November, and the step back gives 26
    // October.
    while (day >= nextMonth)
        day -= 7;
    return day;
}

// ---- TZif bytes ----

class Bytes {
public:
    // A forward cursor over the file's bytes that checks no bounds: compare the size needed with
    // left() before calling take, signedBE or byte.
    explicit Bytes(std::span<const uint8_t> b) : gBytes(b) {}
    size_t left() const { return gBytes.size() - gPos; }
    std::span<const uint8_t> take(size_t n) {
        auto out = gBytes.subspan(gPos, n);
        gPos += n;
        return out;
    }
    int64_t signedBE(size_t width) {
        uint64_t v = 0;
        for (uint8_t b : take(width))
            v = (v << 8) | b;
        // Copies the sign bit into the upper bytes of a shorter number: FF FF F1 F0 becomes -3600.
        // Width 8 is left out because it has no upper bytes to fill and a shift by 64 is
        // undefined.
        if (width < 8 && (v >> (width * 8 - 1)) != 0)
            v |= ~uint64_t{0} << (width * 8);
        return static_cast<int64_t>(v);
    }
    uint8_t byte() { return gBytes[gPos++]; }

private:
    std::span<const uint8_t> gBytes;
    size_t gPos = 0;
};

// The counts are declared in the order the file stores them, and readHeader fills them in that
// order.
struct Header {
    uint8_t version = 0;
    uint64_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;

    // Bytes of the data block that follows, with times of timeSize bytes.
    uint64_t blockSize(uint64_t timeSize) const {
        // A transition takes its time plus one type byte; a type takes a four-byte offset, a flag
        // and an index. With 8-byte times, 2 transitions, 2 types and 8 characters make 18 + 12 +
        // 8 = 38 bytes.
        return timecnt * (timeSize + 1) + typecnt * 6 + charcnt + leapcnt * (timeSize + 4) +
               isstdcnt + isutcnt;
    }
};

// 4 bytes of magic, 1 of version, 15 unused and six counts of 4.
constexpr size_t kHeaderSize = 44;

// Checks only the length and the magic; decode judges the version and counts. signedBE extends the
// sign, so the cast to uint32_t below is what keeps a count with its top bit set from becoming a
// huge 64-bit value.
bool readHeader(Bytes& in, Header& h, std::string& why) {
    if (in.left() < kHeaderSize) {
        why = "truncated header";
        return false;
    }
    auto magic = in.take(4);
    if (!std::equal(magic.begin(), magic.end(), "TZif")) {
        why = "not a TZif file";
        return false;
    }
    h.version = in.byte();
    (void)in.take(15);
    // Each count is at most 2^32 - 1, so blockSize cannot overflow 64 bits.
    for (uint64_t* c : {&h.isutcnt, &h.isstdcnt, &h.leapcnt, &h.timecnt, &h.typecnt, &h.charcnt})
        *c = static_cast<uint32_t>(in.signedBE(4));
    return true;
}

// Returns false so that a check can set its reason and leave in one statement.
bool fail(std::string& why, const char* reason) {
    why = reason;
    return false;
}

bool validAbbreviation(std::string_view a) {
    // No length bound, as in the C library: the file's size bounds it.
    if (a.empty())
        return false;
    // Printable ASCII without the space; bytes from 0x80 up fail whether char is signed or not.
    return std::all_of(a.begin(), a.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace

// ---- civil days ----

int64_t qvDaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, which puts the leap day at the end of the year, and grouped in
    // eras of 400 years. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4
    // * 146097 + 135080 - 719468 is 0.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t qvYearOfDay(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
    // count as the next year. Day 0 has doe 135080, giving (135080 - 92 + 3) / 365 = 369.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    // Months count from March as 0, so 10 and 11 are January and February, which belong to the
    // next civil year. Day 0 has mp 10, hence 369 + 1600 + 1 = 1970.
    return yoe + era * 400 + (mp >= 10 ? 1 : 0);
}

// ---- POSIX TZ rules ----

std::optional<qvPosixTz> qvPosixTz::parse(std::string_view text) {
    RuleText in(text);
    qvPosixTz tz;
    int32_t west = 0;
    if (!in.name(tz.standard.abbreviation) || !in.clock(24, west))
        return std::nullopt;
    // POSIX offsets are positive west of Greenwich, the types here positive east: "CET-1" reads as
    // -3600 and is stored as +3600.
    tz.standard.utOffset = -west;
    if (in.atEnd())
        return tz;
    // Without an offset of its own, daylight time is one hour ahead of standard: "CET-1CEST" gives
    // 7200.
    qvTzifType daylight{tz.standard.utOffset + 3600, true, {}};
    if (!in.name(daylight.abbreviation))
        return std::nullopt;
    if (in.peek() != ',') {
        if (!in.clock(24, west))
            return std::nullopt;
        daylight.utOffset = -west;
    }
    // Both dates are required and nothing may follow them; a daylight name without dates is
    // refused, not given default ones.
    if (!in.next(',') || !in.date(tz.start) || !in.next(',') || !in.date(tz.end) || !in.atEnd())
        return std::nullopt;
    tz.daylight = std::move(daylight);
    return tz;
}

std::pair<int64_t, int64_t> qvPosixTz::daylightInYear(int64_t year) const {
    const int32_t dstOffset = daylight ? daylight->utOffset : standard.utOffset;
    // Each change is read on the clock in force before it: the start on standard time, the end on
    // daylight time. In 2025 the Central European rule starts on 30 March at 02:00 - 1 h and ends
    // on 26 October at 03:00 - 2 h, both 01:00 UTC. Either result can fall outside the UTC year.
    return {ruleDay(start, year) * kDaySeconds + start.timeSeconds - standard.utOffset,
            ruleDay(end, year) * kDaySeconds + end.timeSeconds - dstOffset};
}

namespace {

// The C library's changes repeat with the calendar: 400 years are 146,097 days, whole weeks.
constexpr int64_t kCycleFirstYear = 2000;
constexpr int64_t kCycleYears = 400;

// The year starts at midnight UTC, not at local midnight.
int64_t yearStart(int64_t year) {
    return qvDaysFromCivil(year, 1, 1) * kDaySeconds;
}

// Far beyond any real instant the year's arithmetic would overflow; the rule is the same.
int64_t clampTime(int64_t utcSeconds) {
    return std::clamp(utcSeconds, -kTimeBound, kTimeBound);
}

}  // namespace

bool qvPosixTz::inDaylight(int64_t utcSeconds) const {
    if (!daylight)
        return false;
    const int64_t t = clampTime(utcSeconds);
    // Only the changes of the instant's own UTC year are looked at, so a change that spills into a
    // neighbouring year has no effect there. changesBetween therefore tests year starts as well.
    const auto [from, to] = daylightInYear(qvYearOfDay(floorDiv(t, kDaySeconds)));
    // When the start comes after the end, as south of the equator, daylight time runs across the
    // new year: it holds before the end and from the start on. The start instant is daylight time,
    // the end instant is not, and equal changes give none.
    return from > to ? (t < to || t >= from) : (t >= from && t < to);
}

// Lists the changes after from and up to and including to, in time order, each with true when
// daylight time begins. The loop visits every year between the two, so the cost grows with the
// span.
std::vector<std::pair<int64_t, bool>> qvPosixTz::changesBetween(int64_t from, int64_t to) const {
    std::vector<std::pair<int64_t, bool>> out;
    from = clampTime(from);
    to = clampTime(to);
    if (!daylight || from >= to)
        return out;
    // Within a UTC year the type can change only at the year's start and at those of the
    // year's two change times that fall inside it.
    bool state = inDaylight(from);
    for (int64_t y = qvYearOfDay(floorDiv(from, kDaySeconds));
         y <= qvYearOfDay(floorDiv(to, kDaySeconds)); ++y) {
        const auto [start, stop] = daylightInYear(y);
        const int64_t begin = yearStart(y), next = yearStart(y + 1);
        std::array<int64_t, 3> at = {begin, start, stop};
        // With start and end in either order, sorting keeps the output in time order and lets
        // state follow the changes one by one.
        std::sort(at.begin(), at.end());
        for (int64_t t : at) {
            if (t <= from || t > to || t < begin || t >= next)
                continue;
            // Candidates that leave the type as it was are dropped, such as an ordinary year start
            // or a repeated time.
            if (const bool now = inDaylight(t); now != state) {
                out.emplace_back(t, now);
                state = now;
            }
        }
    }
    return out;
}

// The single type the rule ever gives, or null when it really changes. The pointer refers into
// this object and is good only as long as it is.
const qvTzifType* qvPosixTz::fixedType() const {
    if (!daylight)
        return &standard;
    // One second before the cycle, because changesBetween leaves out its first instant: a change
    // exactly at the start of 2000 must count.
    const int64_t from = yearStart(kCycleFirstYear) - 1;
    if (!changesBetween(from, yearStart(kCycleFirstYear + kCycleYears)).empty())
        return nullptr;
    return inDaylight(from) ? &*daylight : &standard;
}

// True when a single pair of yearly changes describes the rule: in all 400 years both fall
// strictly inside the UTC year, at different instants and in the same order. A rule without
// daylight time passes, having no changes.
bool qvPosixTz::yearly() const {
    if (!daylight)
        return true;
    // A zero-based day from 59 on falls on another day of the month in leap years.
    for (const qvPosixTzDate* d : {&start, &end}) {
        if (d->kind == qvPosixTzDate::Kind::ZeroBased && d->day >= 59)
            return false;
    }
    std::optional<bool> startFirst;
    for (int64_t y = kCycleFirstYear; y < kCycleFirstYear + kCycleYears; ++y) {
        const auto [from, to] = daylightInYear(y);
        const int64_t begin = yearStart(y), next = yearStart(y + 1);
        if (from == to || from <= begin || to <= begin || from >= next || to >= next)
            return false;
        // A start that comes before the end in one year and after it in another cannot be told as
        // one yearly pattern.
        if (startFirst && *startFirst != (from < to))
            return false;
        startFirst = from < to;
    }
    return true;
}

const qvTzifType& qvPosixTz::typeAt(int64_t utcSeconds) const {
    // inDaylight is true only when daylight is set, so the dereference holds.
    return inDaylight(utcSeconds) ? *daylight : standard;
}

// ---- TZif zones ----

std::optional<qvTzifZone> qvTzifZone::decode(std::span<const uint8_t> bytes, std::string* error) {
    std::string why;
    qvTzifZone zone;
    Bytes in(bytes);
    // The lambda fills zone as it reads and stops at the first fault; a partly filled zone is
    // dropped below, and the reason goes to error when the caller gave one.
    auto decoded = [&]() -> bool {
        Header h;
        if (!readHeader(in, h, why))
            return false;
        size_t timeSize = 4;
        if (h.version >= '2') {
            // The version 1 block only leads to the 64-bit one.
            if (h.blockSize(4) > in.left())
                return fail(why, "truncated version 1 data");
            (void)in.take(static_cast<size_t>(h.blockSize(4)));
            // Overwrites h: from here on the counts are those of the 64-bit block.
            if (!readHeader(in, h, why))
                return false;
            timeSize = 8;
        } else if (h.version != 0) {
            return fail(why, "unknown version");
        }
        // Transitions name their type in one byte, so at most 256 can be reached. At least one is
        // needed because typeAt falls back on the first.
        if (h.typecnt == 0 || h.typecnt > 256)
            return fail(why, "type count out of range");
        if (h.charcnt == 0)
            return fail(why, "no abbreviations");
        if ((h.isutcnt != 0 && h.isutcnt != h.typecnt) ||
            (h.isstdcnt != 0 && h.isstdcnt != h.typecnt))
            return fail(why, "indicator count differs from the type count");
        // Leap-second files count time in another scale; the calendars here know none of it.
        if (h.leapcnt != 0)
            return fail(why, "leap-second records");
        if (h.timecnt > kMaxTransitions)
            return fail(why, "too many transitions");
        // This one test covers the reads of the data block that follow, since Bytes checks nothing
        // itself.
        if (h.blockSize(timeSize) > in.left())
            return fail(why, "truncated data");

        zone.gTransitions.reserve(static_cast<size_t>(h.timecnt));
        for (uint64_t i = 0; i < h.timecnt; ++i) {
            const int64_t t = in.signedBE(timeSize);
            if (t < -kTimeBound || t > kTimeBound)
                return fail(why, "transition time out of range");
            // Times must rise strictly, equal ones included in the refusal, because typeAt
            // searches them by bisection.
            if (!zone.gTransitions.empty() && t <= zone.gTransitions.back())
                return fail(why, "transition times out of order");
            zone.gTransitions.push_back(t);
        }
        zone.gTransitionTypes.reserve(static_cast<size_t>(h.timecnt));
        for (uint64_t i = 0; i < h.timecnt; ++i) {
            const uint8_t type = in.byte();
            // Checked here so that typeAt can index gTypes without a test.
            if (type >= h.typecnt)
                return fail(why, "transition type out of range");
            zone.gTransitionTypes.push_back(type);
        }
        // The types come before the abbreviation characters in the file, so the index is held here
        // until the text has been read.
        struct Raw {
            int32_t utOffset;
            bool isDst;
            uint8_t abbreviationIndex;
        };
        std::vector<Raw> raw;
        raw.reserve(static_cast<size_t>(h.typecnt));
        for (uint64_t i = 0; i < h.typecnt; ++i) {
            const auto offset = static_cast<int32_t>(in.signedBE(4));
            const uint8_t isDst = in.byte();
            const uint8_t index = in.byte();
            if (offset < kMinUtOffset || offset > kMaxUtOffset)
                return fail(why, "offset out of range");
            if (isDst > 1)
                return fail(why, "daylight flag neither 0 nor 1");
            if (index >= h.charcnt)
                return fail(why, "abbreviation index out of range");
            raw.push_back({offset, isDst == 1, index});
        }
        const auto chars = in.take(static_cast<size_t>(h.charcnt));
        const std::string_view text(reinterpret_cast<const char*>(chars.data()), chars.size());
        for (const Raw& r : raw) {
            // An index may point inside another name: index 1 of "AHST" gives "HST". The search
            // for the zero byte therefore starts at the index.
            const size_t end = text.find('\0', r.abbreviationIndex);
            if (end == std::string_view::npos)
                return fail(why, "abbreviation not terminated");
            const std::string_view name =
                text.substr(r.abbreviationIndex, end - r.abbreviationIndex);
            if (!validAbbreviation(name))
                return fail(why, "invalid abbreviation");
            zone.gTypes.push_back({r.utOffset, r.isDst, std::string(name)});
        }
        // With leap records refused above, the indicators follow the characters directly. They are
        // checked and stepped over, not kept.
        for (uint8_t flag : in.take(static_cast<size_t>(h.isstdcnt + h.isutcnt))) {
            if (flag > 1)
                return fail(why, "indicator neither 0 nor 1");
        }
        // Version 1 data has no footer; its last type stays in force.
        if (timeSize == 4)
            return true;

        // The footer: a newline, the POSIX TZ rule (maybe empty), a newline, nothing more.
        const auto rest = in.take(in.left());
        const std::string_view footer(reinterpret_cast<const char*>(rest.data()), rest.size());
        // The second newline must be the last byte, so two newlines alone are a valid empty rule.
        if (footer.size() < 2 || footer.front() != '\n' || footer.back() != '\n' ||
            footer.find('\n', 1) != footer.size() - 1)
            return fail(why, "malformed footer");
        const std::string_view rule = footer.substr(1, footer.size() - 2);
        if (rule.empty())
            return true;
        auto tz = qvPosixTz::parse(rule);
        if (!tz)
            return fail(why, "footer rule not understood");
        // A rule without changes that only repeats the last type adds nothing.
        const qvTzifType* fixed = tz->fixedType();
        // The type in force after the last transition, or the first type when there are none.
        const qvTzifType& last =
            zone.gTypes[zone.gTransitions.empty() ? 0 : zone.gTransitionTypes.back()];
        if (!fixed || !(*fixed == last))
            zone.gFooter = std::move(tz);
        return true;
    }();
    if (!decoded) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    return zone;
}

// A zone with no transitions: when the rule changes, typeAt goes to the footer for any instant;
// otherwise one type is all it needs.
qvTzifZone qvTzifZone::fromRule(const qvPosixTz& rule) {
    qvTzifZone zone;
    if (const qvTzifType* fixed = rule.fixedType()) {
        zone.gTypes.push_back(*fixed);
        return zone;
    }
    zone.gTypes.push_back(rule.standard);
    // fixedType returns a type when daylight is unset, so it is set here.
    zone.gTypes.push_back(*rule.daylight);
    zone.gFooter = rule;
    return zone;
}

const qvTzifType& qvTzifZone::typeAt(int64_t utcSeconds) const {
    // Finds the first transition later than the instant, so a transition's own second already has
    // the new type. With transitions at 100 and 200, instant 100 finds 200 at index 1 and takes
    // the type of transition 0.
    const auto after = std::upper_bound(gTransitions.begin(), gTransitions.end(), utcSeconds);
    // Must come before the test for begin(): without transitions begin() equals end(), and a
    // footer then has to answer, not the first type.
    if (after == gTransitions.end() && gFooter)
        return gFooter->typeAt(utcSeconds);
    if (after == gTransitions.begin())
        return gTypes.front();
    return gTypes[gTransitionTypes[static_cast<size_t>(after - gTransitions.begin()) - 1]];
}

// ---- the database ----

std::string qvZoneInfoDirectory() {
    std::string dir = "/usr/share/zoneinfo";
    if (const char* env = std::getenv("TZDIR"); env && *env)
        dir = env;
    // qvZoneIdBelow expects the slash right after the directory, so trailing ones go; a lone "/"
    // stays.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string qvZoneIdBelow(std::string_view dir, std::string_view id) {
    if (!id.empty() && id.front() == ':')
        id.remove_prefix(1);
    // A full path below the directory is cut to its id: "/usr/share/zoneinfo/Europe/Paris" becomes
    // "Europe/Paris". A path elsewhere keeps its leading slash and fails below on its empty first
    // part.
    if (!dir.empty() && id.size() > dir.size() + 1 && id.starts_with(dir) && id[dir.size()] == '/')
        id.remove_prefix(dir.size() + 1);
    // The longest zone names have about 30 characters.
    if (id.empty() || id.size() > 255)
        return {};
    size_t from = 0;
    while (true) {
        const size_t slash = id.find('/', from);
        const std::string_view part = id.substr(from, slash - from);
        // Refusing empty, "." and ".." parts keeps the text of the joined path below dir; symbolic
        // links are not looked at here.
        if (part.empty() || part == "." || part == "..")
            return {};
        for (char c : part) {
            if (!isAlpha(c) && !isDigit(c) && c != '_' && c != '-' && c != '+' && c != '.')
                return {};
        }
        if (slash == std::string_view::npos)
            break;
        from = slash + 1;
    }
    return std::string(id);
}

// An empty result means the id cannot name a zone file; whether the file exists is not checked.
std::string qvZoneFilePath(std::string_view dir, std::string_view id) {
    std::string below = qvZoneIdBelow(dir, id);
    return below.empty() ? std::string() : std::string(dir) + "/" + below;
}

bool qvFileIdentity::operator==(const qvFileIdentity& o) const {
    // The change time also counts, because a replaced file can keep its size and modification
    // time.
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

namespace {

qvFileIdentity identityOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_size), st.st_mtim, st.st_ctim};
}

class FdCloser {
public:
    explicit FdCloser(int fd) : gFd(fd) {}
    ~FdCloser() {
        if (gFd >= 0)
            ::close(gFd);
    }
    // A copy would close the same descriptor twice, and by then its number may belong to another
    // open file.
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int gFd;
};

// Up to maxBytes + 1 bytes of a regular file (one more than allowed tells a file too large).
std::optional<std::vector<uint8_t>> readRegular(const std::string& path, size_t maxBytes,
                                                qvFileIdentity* identity) {
    // O_NONBLOCK: a FIFO put in the file's place must not stop the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    FdCloser closer(fd);
    struct stat st {};
    // Asks the open descriptor, not the path, so the identity is that of the file being read even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    if (identity)
        *identity = identityOf(st);
    // One byte more than the reported size leaves room for the read that finds the end: a file of
    // 1000 bytes gets 1001, with no growth needed.
    std::vector<uint8_t> bytes(
        std::min(static_cast<size_t>(std::max<off_t>(st.st_size, 0)), maxBytes) + 1);
    size_t used = 0;
    while (used < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
        // The file grew since fstat: take up to one byte past the bound.
        if (used == bytes.size() && bytes.size() <= maxBytes)
            bytes.resize(std::min(bytes.size() * 2, maxBytes + 1));
    }
    // Cuts off the unused tail; a result longer than maxBytes tells the caller the file is too
    // large.
    bytes.resize(used);
    return bytes;
}

}  // namespace

std::optional<qvFileIdentity> qvFileIdentityOf(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links as open does, so the result can be compared with the identity
    // from qvReadZoneFile.
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

std::optional<std::vector<uint8_t>> qvReadZoneFile(const std::string& path,
                                                   qvFileIdentity& identity) {
    // identity is filled in once the file is open and known to be regular, even when it is then
    // refused as too large.
    auto bytes = readRegular(path, kMaxZoneFileBytes, &identity);
    if (!bytes || bytes->size() > kMaxZoneFileBytes)
        return std::nullopt;
    return bytes;
}

// Takes "2025b" from a first line "# version 2025b"; a missing file or another form of line gives
// an empty string.
std::string qvZoneInfoVersion() {
    // The version line is the first one; 256 bytes hold it with room to spare.
    const auto head = readRegular(qvZoneInfoDirectory() + "/tzdata.zi", 255, nullptr);
    if (!head)
        return {};
    const std::string_view text(reinterpret_cast<const char*>(head->data()), head->size());
    constexpr std::string_view kPrefix = "# version ";
    if (!text.starts_with(kPrefix))
        return {};
    const std::string_view rest = text.substr(kPrefix.size());
    const size_t end = rest.find_first_of("\r\n");
    const std::string_view version = rest.substr(0, end);
    // No line end within the bytes read means the version may be cut short, so it is refused
    // rather than returned in part.
    if (end == std::string_view::npos || version.empty() || version.size() > 32 ||
        !std::all_of(version.begin(), version.end(),
                     [](char c) { return isAlpha(c) || isDigit(c) || c == '.' || c == '-'; }))
        return {};
    return std::string(version);
}

}  // namespace qorvel::commons
