#include "commons/qvTimeZones.h"

#include "commons/qvClock.h"
#include "commons/qvLifetime.h"
#include "commons/qvThreadSafety.h"
#include "commons/qvTzif.h"

#include <unicode/dtrule.h>
#include <unicode/fpositer.h>
#include <unicode/rbtz.h>
#include <unicode/tzrule.h>
#include <unicode/udat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qorvel::commons::qvTimeZones {

namespace {

// ICU counts time in milliseconds as a double and nothing before about -5.8 million years;
// transitions beyond +-2^44 seconds (half a million years) are folded away.
constexpr int64_t kIcuTimeBound = int64_t{1} << 44;
// The database has some 600 names; a cache this size never drops one of them in normal use.
constexpr size_t kMaxCachedFiles = 1024;

int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Immutable rules of one zone file, shared by every zone made from it.
struct ZoneRules {
    explicit ZoneRules(qvTzifZone zone) : tzif(std::move(zone)) {}
    const qvTzifZone tzif;
    std::unique_ptr<icu::RuleBasedTimeZone> icu;  // completed
    std::unique_ptr<icu::InitialTimeZoneRule> initial;
};

// A zone of shared rules. ICU clones a zone for every calendar and format, and a copy of a
// RuleBasedTimeZone rebuilds its whole transition table; this copies a pointer. It derives from
// RuleBasedTimeZone because ICU's calendars resolve skipped and repeated wall times only for
// zone classes of their own. Every virtual function goes to the shared rules: the base's own
// (incomplete) rules are never read.
class SystemZone final : public icu::RuleBasedTimeZone {
public:
    SystemZone(const icu::UnicodeString& id, std::shared_ptr<const ZoneRules> rules)
        : RuleBasedTimeZone(id, rules->initial->clone()), gRules(std::move(rules)) {}
    SystemZone(const SystemZone&) = default;

    const ZoneRules& rules() const { return *gRules; }

    static UClassID getStaticClassID() {
        static char id = 0;
        return &id;
    }
    UClassID getDynamicClassID() const override { return getStaticClassID(); }

    bool operator==(const icu::TimeZone& that) const override {
        const auto* other = dynamic_cast<const SystemZone*>(&that);
        if (!other)
            return false;
        icu::UnicodeString a, b;
        return getID(a) == other->getID(b) &&
               (gRules == other->gRules || gRules->icu->hasSameRules(*other->gRules->icu));
    }
    bool operator!=(const icu::TimeZone& that) const override { return !operator==(that); }
    SystemZone* clone() const override { return new SystemZone(*this); }

    int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t dayOfWeek,
                      int32_t millis, UErrorCode& status) const override {
        return gRules->icu->getOffset(era, year, month, day, dayOfWeek, millis, status);
    }
    int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t dayOfWeek,
                      int32_t millis, int32_t monthLength, UErrorCode& status) const override {
        return gRules->icu->getOffset(era, year, month, day, dayOfWeek, millis, monthLength,
                                      status);
    }
    void getOffset(UDate date, UBool local, int32_t& rawOffset, int32_t& dstOffset,
                   UErrorCode& status) const override {
        gRules->icu->getOffset(date, local, rawOffset, dstOffset, status);
    }
    void getOffsetFromLocal(UDate date, UTimeZoneLocalOption nonExistingTimeOpt,
                            UTimeZoneLocalOption duplicatedTimeOpt, int32_t& rawOffset,
                            int32_t& dstOffset, UErrorCode& status) const override {
        gRules->icu->getOffsetFromLocal(date, nonExistingTimeOpt, duplicatedTimeOpt, rawOffset,
                                        dstOffset, status);
    }
    // The rules are the file's; like ICU's own rule-based zones, this one keeps them.
    void setRawOffset(int32_t) override {}
    int32_t getRawOffset() const override { return gRules->icu->getRawOffset(); }
    int32_t getDSTSavings() const override { return gRules->icu->getDSTSavings(); }
    UBool useDaylightTime() const override { return gRules->icu->useDaylightTime(); }
    UBool inDaylightTime(UDate date, UErrorCode& status) const override {
        return gRules->icu->inDaylightTime(date, status);
    }
    UBool hasSameRules(const icu::TimeZone& other) const override {
        const auto* sys = dynamic_cast<const SystemZone*>(&other);
        return gRules->icu->hasSameRules(sys ? *sys->gRules->icu : other);
    }
    UBool getNextTransition(UDate base, UBool inclusive,
                            icu::TimeZoneTransition& result) const override {
        return gRules->icu->getNextTransition(base, inclusive, result);
    }
    UBool getPreviousTransition(UDate base, UBool inclusive,
                                icu::TimeZoneTransition& result) const override {
        return gRules->icu->getPreviousTransition(base, inclusive, result);
    }
    int32_t countTransitionRules(UErrorCode& status) const override {
        return gRules->icu->countTransitionRules(status);
    }
    void getTimeZoneRules(const icu::InitialTimeZoneRule*& initial,
                          const icu::TimeZoneRule* trsrules[], int32_t& trscount,
                          UErrorCode& status) const override {
        gRules->icu->getTimeZoneRules(initial, trsrules, trscount, status);
    }

private:
    std::shared_ptr<const ZoneRules> gRules;
};

// ---- building ICU's rules from a zone file ----

// ICU splits an offset into a raw part and a daylight saving.
struct Split {
    int32_t rawMs;
    int32_t dstMs;
    const std::string* name;
};

// A daylight type saves against the standard offset it is measured from; one that would save
// a negative amount (winter time marked as daylight time) is standard time of its own offset.
Split split(const qvTzifType& type, int32_t standardOffset) {
    if (type.isDst && type.utOffset > standardOffset)
        return {standardOffset * 1000, (type.utOffset - standardOffset) * 1000, &type.abbreviation};
    return {type.utOffset * 1000, 0, &type.abbreviation};
}

icu::DateTimeRule* dateRule(const qvPosixTzDate& d) {
    const int32_t ms = d.timeSeconds * 1000;
    constexpr auto kWall = icu::DateTimeRule::WALL_TIME;
    switch (d.kind) {
        case qvPosixTzDate::Kind::MonthWeekDay:
            return new icu::DateTimeRule(d.month - 1, d.week == 5 ? -1 : d.week, d.day + 1, ms,
                                         kWall);
        case qvPosixTzDate::Kind::JulianNoLeap: {
            static constexpr int32_t kMonthDays[] = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
            int32_t month = 0, day = d.day;
            while (day > kMonthDays[month])
                day -= kMonthDays[month++];
            return new icu::DateTimeRule(month, day, ms, kWall);
        }
        case qvPosixTzDate::Kind::ZeroBased:
            break;
    }
    // Days 0 to 58 lie in January and February, the same in every year.
    return d.day < 31 ? new icu::DateTimeRule(0, d.day + 1, ms, kWall)
                      : new icu::DateTimeRule(1, d.day - 30, ms, kWall);
}

std::shared_ptr<const ZoneRules> build(const std::string& id, qvTzifZone zone) {
    auto rules = std::make_shared<ZoneRules>(std::move(zone));
    const qvTzifZone& tzif = rules->tzif;
    const auto& times = tzif.transitions();
    const auto& typeOf = tzif.transitionTypes();
    const auto& types = tzif.types();
    const auto first = static_cast<size_t>(
        std::lower_bound(times.begin(), times.end(), -kIcuTimeBound) - times.begin());
    const auto end = static_cast<size_t>(
        std::upper_bound(times.begin(), times.end(), kIcuTimeBound) - times.begin());
    const std::optional<qvPosixTz>& footer = end == times.size() ? tzif.footer() : std::nullopt;

    // The periods ICU sees: the one before the first transition kept, then one per transition,
    // then the footer's changes of the last transition's year and the next.
    std::vector<std::pair<int64_t, const qvTzifType*>> periods;
    periods.emplace_back(std::numeric_limits<int64_t>::min(),
                         &types[first == 0 ? 0 : typeOf[first - 1]]);
    for (size_t i = first; i < end; ++i)
        periods.emplace_back(times[i], &types[typeOf[i]]);
    int32_t firstFinalYear = 1;
    if (footer && periods.size() > 1) {
        const int64_t last = periods.back().first;
        const int64_t year = qvYearOfDay(floorDiv(last, 86'400));
        std::vector<std::pair<int64_t, const qvTzifType*>> changes;
        for (int64_t y = year; y <= year + 1; ++y) {
            const auto [from, to] = footer->daylightInYear(y);
            changes.emplace_back(from, &*footer->daylight);
            changes.emplace_back(to, &footer->standard);
        }
        std::sort(changes.begin(), changes.end());
        for (const auto& c : changes) {
            if (c.first > periods.back().first)
                periods.push_back(c);
        }
        firstFinalYear = static_cast<int32_t>(year + 2);
    }

    // The standard offset each daylight period saves against: the last standard period before
    // it, else the first after it, else one hour less.
    std::vector<int32_t> standard(periods.size());
    std::optional<int32_t> seen;
    for (size_t i = periods.size(); i-- > 0;) {
        if (!periods[i].second->isDst)
            seen = periods[i].second->utOffset;
        standard[i] = seen ? *seen : periods[i].second->utOffset - 3600;
    }
    seen.reset();
    for (size_t i = 0; i < periods.size(); ++i) {
        if (!periods[i].second->isDst)
            seen = periods[i].second->utOffset;
        if (seen)
            standard[i] = *seen;
    }

    const Split initial = split(*periods[0].second, standard[0]);
    rules->initial = std::make_unique<icu::InitialTimeZoneRule>(unicode(*initial.name),
                                                                initial.rawMs, initial.dstMs);
    rules->icu = std::make_unique<icu::RuleBasedTimeZone>(unicode(id), rules->initial->clone());
    // One rule per distinct offset and name, with all the instants it starts at.
    std::map<std::tuple<std::string, int32_t, int32_t>, std::pair<Split, std::vector<UDate>>>
        groups;
    for (size_t i = 1; i < periods.size(); ++i) {
        const Split s = split(*periods[i].second, standard[i]);
        auto& group =
            groups.try_emplace({*s.name, s.rawMs, s.dstMs}, s, std::vector<UDate>()).first->second;
        group.second.push_back(static_cast<UDate>(periods[i].first) * 1000.0);
    }
    UErrorCode status = U_ZERO_ERROR;
    for (const auto& [key, group] : groups) {
        const auto& [s, starts] = group;
        rules->icu->addTransitionRule(
            new icu::TimeArrayTimeZoneRule(unicode(*s.name), s.rawMs, s.dstMs, starts.data(),
                                           static_cast<int32_t>(starts.size()),
                                           icu::DateTimeRule::UTC_TIME),
            status);
    }
    if (footer) {
        const int32_t stdOffset = footer->standard.utOffset;
        const Split daylight = split(*footer->daylight, stdOffset);
        rules->icu->addTransitionRule(
            new icu::AnnualTimeZoneRule(unicode(footer->standard.abbreviation), stdOffset * 1000, 0,
                                        dateRule(footer->end), firstFinalYear,
                                        icu::AnnualTimeZoneRule::MAX_YEAR),
            status);
        rules->icu->addTransitionRule(
            new icu::AnnualTimeZoneRule(unicode(*daylight.name), daylight.rawMs, daylight.dstMs,
                                        dateRule(footer->start), firstFinalYear,
                                        icu::AnnualTimeZoneRule::MAX_YEAR),
            status);
    }
    rules->icu->complete(status);
    if (U_FAILURE(status))
        return nullptr;
    return rules;
}

// ---- the cache of zone files ----

// A file's state is looked at again after this long: a stat per lookup would cost more than
// the calendar work it serves, and rules a second old are not stale in any way that matters.
constexpr int64_t kRecheckMs = 1000;

struct CachedFile {
    std::optional<qvFileIdentity> identity;  // absent: no file there
    std::shared_ptr<const ZoneRules> rules;  // null: no zone this reads
    int64_t checkedAt = 0;                   // steady milliseconds
};

struct Cache {
    qvMutex lock;
    std::shared_ptr<qvClock> clock QV_GUARDED_BY(lock);
    std::unordered_map<std::string, CachedFile> files QV_GUARDED_BY(lock);

    int64_t now() QV_REQUIRES(lock) { return (clock ? clock : qvClock::system())->steadyMillis(); }
    void put(const std::string& path, CachedFile file) QV_REQUIRES(lock) {
        if (files.size() >= kMaxCachedFiles && !files.contains(path))
            files.clear();
        files[path] = std::move(file);
    }
};

Cache& cache() {
    return qvSingleton<Cache>();
}

std::shared_ptr<const ZoneRules> rulesOf(const std::string& path, const std::string& id) {
    Cache& c = cache();
    int64_t now = 0;
    {
        qvLockGuard guard(c.lock);
        now = c.now();
        const auto it = c.files.find(path);
        if (it != c.files.end() && now >= it->second.checkedAt &&
            now - it->second.checkedAt < kRecheckMs)
            return it->second.rules;
    }
    const auto identity = qvFileIdentityOf(path);
    {
        qvLockGuard guard(c.lock);
        const auto it = c.files.find(path);
        if (!identity || (it != c.files.end() && it->second.identity == identity)) {
            auto rules = identity ? it->second.rules : nullptr;
            c.put(path, {identity, rules, now});
            return rules;
        }
    }
    // Read and built outside the lock: other zones stay available meanwhile.
    qvFileIdentity read;
    const auto bytes = qvReadZoneFile(path, read);
    std::shared_ptr<const ZoneRules> rules;
    if (bytes) {
        if (auto tzif = qvTzifZone::decode(*bytes))
            rules = build(id, std::move(*tzif));
    }
    qvLockGuard guard(c.lock);
    c.put(path, {bytes ? std::optional(read) : std::nullopt, rules, now});
    return rules;
}

std::unique_ptr<icu::TimeZone> systemZone(std::string_view id) {
    const std::string dir = qvZoneInfoDirectory();
    const std::string below = qvZoneIdBelow(dir, id);
    if (below.empty())
        return nullptr;
    auto rules = rulesOf(dir + "/" + below, below);
    if (!rules)
        return nullptr;
    return std::make_unique<SystemZone>(unicode(below), std::move(rules));
}

// Widths of the zone-name fields (runs of unquoted 'z') of a pattern, in order.
std::vector<int32_t> zoneFieldWidths(const icu::UnicodeString& pattern) {
    std::vector<int32_t> widths;
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length();) {
        const char16_t c = pattern.charAt(i);
        if (c == u'\'') {
            quoted = !quoted;
            ++i;
        } else if (!quoted && c == u'z') {
            int32_t n = 0;
            for (; i < pattern.length() && pattern.charAt(i) == u'z'; ++i)
                ++n;
            widths.push_back(n);
        } else {
            ++i;
        }
    }
    return widths;
}

}  // namespace

std::unique_ptr<icu::TimeZone> createTimeZone(std::string_view id) {
    if (auto zone = systemZone(id))
        return zone;
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(unicode(id)));
}

std::unique_ptr<icu::TimeZone> createTimeZone(std::string_view id, qvTzifZone rules) {
    const std::string name(id);
    auto built = build(name, std::move(rules));
    if (!built)
        return nullptr;
    return std::make_unique<SystemZone>(unicode(name), std::move(built));
}

std::unique_ptr<icu::TimeZone> createDefault() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    if (auto system = systemZone(utf8(zone->getID(id))))
        return system;
    return zone;
}

std::optional<std::string> abbreviation(const icu::TimeZone& zone, int64_t epochMs) {
    const auto* system = dynamic_cast<const SystemZone*>(&zone);
    if (!system)
        return std::nullopt;
    return system->rules().tzif.typeAt(floorDiv(epochMs, 1000)).abbreviation;
}

std::string rulesVersion() {
    return qvZoneInfoVersion();
}

void setRecheckClock(std::shared_ptr<qvClock> clock) {
    Cache& c = cache();
    qvLockGuard guard(c.lock);
    c.clock = std::move(clock);
}

std::unique_ptr<icu::SimpleDateFormat> createDateFormat(const icu::UnicodeString& pattern,
                                                        const icu::Locale& locale,
                                                        UErrorCode& status) {
    auto fmt = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status))
        return nullptr;
    fmt->adoptTimeZone(createDefault().release());
    return fmt;
}

std::string format(int64_t epochMs, const icu::UnicodeString& pattern, const icu::Locale& locale,
                   UErrorCode& status) {
    const auto fmt = createDateFormat(pattern, locale, status);
    return fmt ? format(epochMs, *fmt) : std::string();
}

std::string format(int64_t epochMs, const icu::SimpleDateFormat& fmt) {
    const auto date = static_cast<UDate>(epochMs);
    icu::UnicodeString text;
    icu::UnicodeString pattern;
    const std::vector<int32_t> widths = zoneFieldWidths(fmt.toPattern(pattern));
    const auto abbr = widths.empty() ? std::nullopt : abbreviation(fmt.getTimeZone(), epochMs);
    if (!abbr) {
        fmt.format(date, text);
        return utf8(text);
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::FieldPositionIterator positions;
    fmt.format(date, text, &positions, status);
    std::vector<std::pair<int32_t, int32_t>> zoneFields;
    icu::FieldPosition field;
    while (U_SUCCESS(status) && positions.next(field)) {
        if (field.getField() == UDAT_TIMEZONE_FIELD)
            zoneFields.emplace_back(field.getBeginIndex(), field.getEndIndex());
    }
    // The long name (zzzz) stays ICU's; the short ones become the database's, back to front
    // so that the earlier positions hold.
    if (U_SUCCESS(status) && zoneFields.size() == widths.size()) {
        const icu::UnicodeString name = unicode(*abbr);
        for (size_t i = zoneFields.size(); i-- > 0;) {
            if (widths[i] <= 3)
                text.replace(zoneFields[i].first, zoneFields[i].second - zoneFields[i].first, name);
        }
    }
    return utf8(text);
}

}  // namespace qorvel::commons::qvTimeZones
