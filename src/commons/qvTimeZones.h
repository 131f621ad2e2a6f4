// The library's time zones: the system's time-zone database (qvTzif) gives each zone's offsets
// and abbreviations, ICU keeps patterns, calendars and names. Every calendar and date format of
// the library takes its zone from here, never from the zone rules compiled into ICU.
//
// An id that names a zone file of the database gets that file's rules; any other id (a custom
// one such as "GMT+0300", or one that names no zone) is ICU's own zone for it, as before.
// Parsed files are kept by path; a lookup more than a second after the file was last looked at
// checks it again (its identity: device, inode, size, times), so a replaced file (a tzdata
// upgrade) is read again within a second. A file replaced by one that holds no zone (cut short,
// leap-second records) keeps its last good rules; a file that never held one is ICU's zone of
// that name. Either is said once on the standard error. Any thread may call these; what they
// return belongs to the caller.
//
// The default zone is the zone a host program adopted as ICU's default, else the zone TZ names
// as the C library reads it (a zone name, a file path, a POSIX rule such as
// "CET-1CEST,M3.5.0,M10.5.0/3"; unset is /etc/localtime). The ready zone is kept and handed out
// as copies; TZ and the zone's file are looked at again at most a second after the last look.
// To notice a host's change without asking ICU at every call, the library puts a copy of its
// default zone (same id, the system's rules) in ICU's place: ICU's own calendars then use it
// too. A host that adopts ICU's host zone again (icu::TimeZone::detectHostTimeZone) or a zone
// of this file that follows TZ has the default follow TZ again. A zone adopted while another
// thread is at its first date call since the previous change may be replaced by that call's
// zone: adopt zones before starting threads that use dates.
#pragma once

#include "commons/qvClock.h"
#include "commons/qvTzif.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qorvel::commons::qvTimeZones {

// The zone of that id: the system's rules when the database has the id, else ICU's zone.
[[nodiscard]] std::unique_ptr<icu::TimeZone> createTimeZone(std::string_view id);
// A zone of those rules under that id (null when ICU cannot hold them).
[[nodiscard]] std::unique_ptr<icu::TimeZone> createTimeZone(std::string_view id, qvTzifZone rules);
// The process's default zone (see above) with the system's rules.
[[nodiscard]] std::unique_ptr<icu::TimeZone> createDefault();
// The database's abbreviation for the zone at that instant ("CET", "CEST", "IST"), or nullopt
// for a zone that does not come from the database.
[[nodiscard]] std::optional<std::string> abbreviation(const icu::TimeZone& zone, int64_t epochMs);
// The version of the database the rules come from ("2025b"; "" when unknown).
[[nodiscard]] std::string rulesVersion();
// The clock that says when a file is looked at again; null restores the system clock.
void setRecheckClock(std::shared_ptr<qvClock> clock);

// A lenient Gregorian calendar with the default locale's weeks (under every locale: Thai
// Buddhist and Persian ones too) in the default zone, its fields cleared. It is cloned from a
// per-thread prototype in that zone, built again when the default locale or zone changes:
// building one reads the locale's week data, some microseconds a call. Throws
// std::runtime_error when ICU has none.
[[nodiscard]] std::unique_ptr<icu::Calendar> createGregorianCalendar();

// A date format of the pattern in the default zone, on the Gregorian calendar with ASCII
// digits whatever the locale; the locale gives the month and day names (null when ICU refuses
// the pattern).
[[nodiscard]] std::unique_ptr<icu::SimpleDateFormat> createDateFormat(
    const icu::UnicodeString& pattern, const icu::Locale& locale, UErrorCode& status);
// The instant formatted as by createDateFormat, a short zone name (pattern letters z to zzz)
// being the database's abbreviation for that instant. Empty with a failure status when ICU
// refuses the pattern.
[[nodiscard]] std::string format(int64_t epochMs, const icu::UnicodeString& pattern,
                                 const icu::Locale& locale, UErrorCode& status);
// The same with a format built by createDateFormat (or any format in a zone of this file).
[[nodiscard]] std::string format(int64_t epochMs, const icu::SimpleDateFormat& fmt);

}  // namespace qorvel::commons::qvTimeZones
