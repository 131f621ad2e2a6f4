// Zone rules of the system's time-zone database (tzdata) for both stacks: the decoder of one
// zone file (TZif, RFC 8536, versions 1 to 4), the POSIX TZ rule of its footer, the local time
// type of a zone at an instant, and where the database lies and which version it is.
//
// The decoder takes outside bytes: every count it reads is checked against its own bound and
// against the bytes that remain before anything is allocated, and whatever it cannot vouch for
// (leap-second files, rules no calendar rule can express) is refused rather than guessed.
// Zones are values; any thread may use one it holds. The functions that read files may be
// called from any thread; they open files the way the library opens every file a user can put
// in place: non-blocking, regular files only, bounded in size.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorvel::commons {

// One local time type: its offset from UTC, whether it is daylight time, its abbreviation.
struct qvTzifType {
    int32_t utOffset = 0;  // seconds east of UTC
    bool isDst = false;
    std::string abbreviation;
    bool operator==(const qvTzifType&) const = default;
};

// A day of a POSIX TZ rule ("Jn", "n" or "Mm.w.d") with the local time of the change.
struct qvPosixTzDate {
    enum class Kind { JulianNoLeap, ZeroBased, MonthWeekDay };
    Kind kind = Kind::MonthWeekDay;
    int32_t day = 0;             // Jn: 1..365; n: 0..365; Mm.w.d: d, 0 (Sunday) to 6
    int32_t month = 1;           // Mm.w.d: 1..12
    int32_t week = 1;            // Mm.w.d: 1..5, 5 the last such day of the month
    int32_t timeSeconds = 7200;  // local time of day, -167 to 167 hours
};

// A POSIX TZ rule such as "CET-1CEST,M3.5.0,M10.5.0/3": standard time and, for a zone that
// has it, daylight time from the start date to the end date of each year. Its times are read
// as the C library reads them: an instant is in daylight time by the start and end of its own
// UTC year alone (an end before the start: daylight time spans that year's end).
struct qvPosixTz {
    qvTzifType standard;
    std::optional<qvTzifType> daylight;
    qvPosixTzDate start;  // of daylight time, in standard local time
    qvPosixTzDate end;    // of daylight time, in daylight local time

    // The rule, or nullopt for text that is none, or a daylight time without dates.
    [[nodiscard]] static std::optional<qvPosixTz> parse(std::string_view text);
    // UTC seconds at which daylight time starts and ends by the dates of that calendar year
    // (a change time beyond the day's end may put either in another year).
    [[nodiscard]] std::pair<int64_t, int64_t> daylightInYear(int64_t year) const;
    [[nodiscard]] bool inDaylight(int64_t utcSeconds) const;
    // The instants after from up to and including to at which the type in force changes, in
    // order, each with whether daylight time begins there.
    [[nodiscard]] std::vector<std::pair<int64_t, bool>> changesBetween(int64_t from,
                                                                       int64_t to) const;
    // The one type in force for good (no daylight time, daylight time all year, or a period
    // empty in every year), or null when the type changes in some year.
    [[nodiscard]] const qvTzifType* fixedType() const;
    [[nodiscard]] bool isFixed() const { return fixedType() != nullptr; }
    // True when two yearly rules (a day of a month, the nth weekday) with the changes in
    // order say the same as the C library: both changes inside their UTC year, in the same
    // order, every year.
    [[nodiscard]] bool yearly() const;
    [[nodiscard]] const qvTzifType& typeAt(int64_t utcSeconds) const;
};

// The rules of one zone file.
class qvTzifZone {
public:
    // The zone, or nullopt with the reason in *error (when given).
    [[nodiscard]] static std::optional<qvTzifZone> decode(std::span<const uint8_t> bytes,
                                                          std::string* error = nullptr);
    // The zone of a POSIX rule alone (TZ="CET-1CEST,M3.5.0,M10.5.0/3"): no transitions, the
    // rule for all time.
    [[nodiscard]] static qvTzifZone fromRule(const qvPosixTz& rule);

    // Transition instants (UTC seconds, strictly ascending) and the type each one starts.
    const std::vector<int64_t>& transitions() const { return gTransitions; }
    const std::vector<uint8_t>& transitionTypes() const { return gTransitionTypes; }
    // Type 0 is in effect before the first transition.
    const std::vector<qvTzifType>& types() const { return gTypes; }
    // The yearly rule after the last transition; absent when the last type stays for good.
    const std::optional<qvPosixTz>& footer() const { return gFooter; }

    [[nodiscard]] const qvTzifType& typeAt(int64_t utcSeconds) const;

private:
    qvTzifZone() = default;
    std::vector<int64_t> gTransitions;
    std::vector<uint8_t> gTransitionTypes;
    std::vector<qvTzifType> gTypes;
    std::optional<qvPosixTz> gFooter;
};

// Days from 1970-01-01 of a date of the proleptic Gregorian calendar (month 1-12).
[[nodiscard]] int64_t qvDaysFromCivil(int64_t year, int64_t month, int64_t day);
// The proleptic Gregorian year of a day counted from 1970-01-01.
[[nodiscard]] int64_t qvYearOfDay(int64_t daysFromEpoch);

// ---- the database on this system ----

// $TZDIR when set and not empty, else /usr/share/zoneinfo.
[[nodiscard]] std::string qvZoneInfoDirectory();
// The file of a zone id below dir, or "" for an id that names no zone (empty, absolute, with
// "." or ".." parts, or characters no zone name has). A leading ":" and a leading dir + "/"
// (the forms TZ takes) are dropped first.
[[nodiscard]] std::string qvZoneFilePath(std::string_view dir, std::string_view id);
// The id as qvZoneFilePath reads it, relative to dir ("" when it names no zone).
[[nodiscard]] std::string qvZoneIdBelow(std::string_view dir, std::string_view id);

// What tells one state of a file from another: a replaced or rewritten file differs.
struct qvFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const qvFileIdentity& o) const;
};
// The identity of the file at path (following links), or nullopt when there is none.
[[nodiscard]] std::optional<qvFileIdentity> qvFileIdentityOf(const std::string& path);

// The bytes of a zone file and the identity of the file they came from; nullopt when it
// cannot be opened, is no regular file or is larger than any zone file (kMaxZoneFileBytes).
inline constexpr size_t kMaxZoneFileBytes = 256 * 1024;
[[nodiscard]] std::optional<std::vector<uint8_t>> qvReadZoneFile(const std::string& path,
                                                                 qvFileIdentity& identity);

// The version of the database the rules come from: the "# version" line that heads
// tzdata.zi in the zone directory ("2025b"), or "" when that file has none.
[[nodiscard]] std::string qvZoneInfoVersion();

}  // namespace qorvel::commons
