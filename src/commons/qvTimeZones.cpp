#include "commons/qvTimeZones.h"
#include "commons/qvAsciiMath.h"

#include "commons/qvClock.h"
#include "commons/qvLifetime.h"
#include "commons/qvThreadSafety.h"
#include "commons/qvTzif.h"

#include <unicode/dtrule.h>
#include <unicode/fpositer.h>
#include <unicode/gregocal.h>
#include <unicode/rbtz.h>
#include <unicode/tzrule.h>
#include <unicode/udat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qorvel::commons::qvTimeZones {

namespace {

// ICU counts time in milliseconds as a double and nothing before about -5.8 million years;
// transitions beyond +-2^44 seconds (half a million years) are folded away.
constexpr int64_t kIcuTimeBound = int64_t{1} << 44;
// A rule that ICU's yearly rules cannot say is written out as changes for this many years from
// the last transition (from 1900 for a rule alone); its last type stays after that.
constexpr int64_t kExplicitYears = 500;
constexpr int64_t kExplicitFrom = -2'208'988'800;  // 1900-01-01 UTC
// The database has some 600 names; a cache this size never drops one of them in normal use.
constexpr size_t kMaxCachedFiles = 1024;

using qorvel::commons::floorDiv;

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Immutable rules of one zone, shared by every zone made from it.
struct ZoneRules {
    ZoneRules(std::optional<qvTzifZone> zone, std::string file)
        : tzif(std::move(zone)), path(std::move(file)) {}
    const std::optional<qvTzifZone> tzif;         // absent: ICU's built-in rules, no abbreviations
    const std::string path;                       // the zone file they come from ("" when none)
    std::unique_ptr<icu::RuleBasedTimeZone> icu;  // completed
    std::unique_ptr<icu::InitialTimeZoneRule> initial;
    // The zone file's transitions and the footer's changes written out after them (UTC
    // milliseconds), and ICU's raw and daylight offsets from each one on: a binary search
    // answers what ICU would for an instant between two of them.
    std::vector<UDate> listedMs;
    std::vector<std::pair<int32_t, int32_t>> listedOffsets;

    // The local wall times listed period k + 1 surely covers whatever ICU's options for
    // skipped and repeated times say: from the later of the wall times at its start to the
    // earlier at its end. Empty where these do not ascend (transitions hours apart with large
    // swings): ICU answers then. Beyond localLimit ICU's own later transitions may come first.
    std::vector<UDate> localFrom;
    std::vector<UDate> localTo;
    UDate localLimit = 0;

    bool listedOffset(UDate date, int32_t& raw, int32_t& dst) const {
        if (listedMs.size() < 2 || !(date >= listedMs.front() && date < listedMs.back()))
            return false;
        const auto i = static_cast<size_t>(
            std::upper_bound(listedMs.begin(), listedMs.end(), date) - listedMs.begin() - 1);
        std::tie(raw, dst) = listedOffsets[i];
        return true;
    }

    // What ICU's linear walk back over its transitions would answer for a wall time.
    bool localOffset(UDate local, int32_t& raw, int32_t& dst) const {
        if (localFrom.empty() || !(local >= localFrom.front() && local < localLimit))
            return false;
        const auto k = static_cast<size_t>(
            std::upper_bound(localFrom.begin(), localFrom.end(), local) - localFrom.begin() - 1);
        if (!(local < localTo[k]))
            return false;
        std::tie(raw, dst) = listedOffsets[k + 1];
        return true;
    }

    void indexLocalTimes() {
        // Wider than any offset a zone file holds (about a day either way).
        constexpr UDate kBeyondOffsets = 2 * 86'400'000.0;
        const auto offset = [this](size_t i) {
            return static_cast<UDate>(listedOffsets[i].first + listedOffsets[i].second);
        };
        UDate lastEarliest = -std::numeric_limits<UDate>::infinity();
        for (size_t i = 1; i + 1 < listedMs.size(); ++i) {
            const UDate from = listedMs[i] + std::max(offset(i - 1), offset(i));
            const UDate earliest = listedMs[i] + std::min(offset(i - 1), offset(i));
            if (earliest < lastEarliest || (!localFrom.empty() && from < localFrom.back())) {
                localFrom.clear();
                localTo.clear();
                return;
            }
            lastEarliest = earliest;
            localFrom.push_back(from);
            localTo.push_back(listedMs[i + 1] + std::min(offset(i), offset(i + 1)));
        }
        if (!listedMs.empty())
            localLimit = listedMs.back() - kBeyondOffsets;
    }
};

// ---- what tells the default zone's holders that it changed ----

// Moves on whenever the default zone changes; a thread's copy of an older state is not used.
std::atomic<uint64_t> gDefaultGeneration{1};
// The zone of ours that ICU holds as its default. ICU deletes it when the host adopts another
// one, which is how a host's change is noticed without asking ICU at every call.
std::atomic<const void*> gInstalledDefault{nullptr};
// Set while a test's clock decides when files are looked at again.
std::atomic<bool> gRecheckClockSet{false};

// A zone of shared rules. ICU clones a zone for every calendar and format, and a copy of a
// RuleBasedTimeZone rebuilds its whole transition table; this copies a pointer. It derives from
// RuleBasedTimeZone because ICU's calendars resolve skipped and repeated wall times only for
// zone classes of their own. Every virtual function goes to the shared rules: the base's own
// (incomplete) rules are never read.
class SystemZone final : public icu::RuleBasedTimeZone {
public:
    SystemZone(const icu::UnicodeString& id, std::shared_ptr<const ZoneRules> rules,
               bool followsTz = false)
        : RuleBasedTimeZone(id, rules->initial->clone()),
          gRules(std::move(rules)),
          gFollowsTz(followsTz) {}
    // A copy is never the one ICU holds as its default.
    SystemZone(const SystemZone& other)
        : RuleBasedTimeZone(other), gRules(other.gRules), gFollowsTz(other.gFollowsTz) {}
    ~SystemZone() override {
        const void* self = this;
        if (gInstalled && gInstalledDefault.compare_exchange_strong(self, nullptr))
            gDefaultGeneration.fetch_add(1, std::memory_order_acq_rel);
    }

    const ZoneRules& rules() const { return *gRules; }
    const std::shared_ptr<const ZoneRules>& sharedRules() const { return gRules; }
    // True for the zone TZ names: a host that adopts it again as ICU's default follows TZ.
    bool followsTz() const { return gFollowsTz; }
    // Marks the instance about to become ICU's default.
    void markInstalled() { gInstalled = true; }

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
        if (U_SUCCESS(status) && !local && gRules->listedOffset(date, rawOffset, dstOffset))
            return;
        gRules->icu->getOffset(date, local, rawOffset, dstOffset, status);
    }
    void getOffsetFromLocal(UDate date, UTimeZoneLocalOption nonExistingTimeOpt,
                            UTimeZoneLocalOption duplicatedTimeOpt, int32_t& rawOffset,
                            int32_t& dstOffset, UErrorCode& status) const override {
        if (U_SUCCESS(status) && gRules->localOffset(date, rawOffset, dstOffset))
            return;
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
    bool gFollowsTz = false;
    bool gInstalled = false;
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

// How many changes the rule makes after `from` up to and including `to` (UTC seconds).
size_t footerChanges(const qvPosixTz& rule, int64_t from, int64_t to) {
    return rule.changesBetween(from, to).size();
}

// What a zone file gives ICU: the transitions ICU can hold, the periods they and the footer
// make, and the standard offset each period is measured from. Points into the zone it plans.
struct ZonePlan {
    size_t first = 0;                   // the first transition ICU can hold
    size_t end = 0;                     // one past the last one ICU is given as listed
    size_t listedEnd = 0;               // one past the last one ICU can hold
    const qvPosixTz* footer = nullptr;  // the yearly rule after them, if ICU reaches it
    bool yearlyFooter = false;          // the footer as ICU's two yearly rules
    int32_t firstFinalYear = 1;         // of those yearly rules
    std::vector<std::pair<int64_t, const qvTzifType*>> periods;
    std::vector<int32_t> standard;  // seconds, per period
};

// The transitions within ICU's range, less the last ones that are the footer's own changes
// written out (zic lists them to 2037): they are left to the yearly rules, since ICU looks
// through listed transitions one by one from the last, on every offset it is asked for.
void selectTransitions(const qvTzifZone& tzif, ZonePlan& plan) {
    const auto& times = tzif.transitions();
    const auto& typeOf = tzif.transitionTypes();
    const auto& types = tzif.types();
    plan.first = static_cast<size_t>(std::lower_bound(times.begin(), times.end(), -kIcuTimeBound) -
                                     times.begin());
    plan.end = static_cast<size_t>(std::upper_bound(times.begin(), times.end(), kIcuTimeBound) -
                                   times.begin());
    plan.listedEnd = plan.end;
    if (plan.end == times.size() && tzif.footer())
        plan.footer = &*tzif.footer();
    const qvPosixTz* footer = plan.footer;
    if (!footer || plan.end <= plan.first + 1)
        return;
    const auto made = [&](size_t i) {
        return footer->typeAt(times[i]) == types[typeOf[i]] &&
               footer->typeAt(times[i] - 1) == types[typeOf[i - 1]];
    };
    size_t keep = plan.end;
    while (keep > plan.first + 1 && made(keep - 1))
        --keep;
    if (keep < plan.end &&
        footerChanges(*footer, times[keep - 1], times[plan.end - 1]) == plan.end - keep)
        plan.end = keep;
}

// The periods ICU sees: the one before the first transition kept, then one per transition,
// then the footer's changes. A rule ICU's two yearly rules can say follows the changes written
// out to the end of the next year; any other is written out for kExplicitYears, its last type
// staying after that.
void listPeriods(const qvTzifZone& tzif, ZonePlan& plan) {
    const auto& times = tzif.transitions();
    const auto& typeOf = tzif.transitionTypes();
    const auto& types = tzif.types();
    auto& periods = plan.periods;
    periods.emplace_back(std::numeric_limits<int64_t>::min(),
                         &types[plan.first == 0 ? 0 : typeOf[plan.first - 1]]);
    for (size_t i = plan.first; i < plan.end; ++i)
        periods.emplace_back(times[i], &types[typeOf[i]]);
    const qvPosixTz* footer = plan.footer;
    // A footer of one type (no daylight time) only replaces the last transition's type.
    plan.yearlyFooter = footer && !footer->isFixed() && footer->yearly();
    if (!footer || (periods.size() == 1 && plan.yearlyFooter))
        return;
    // At and after the last transition the C library goes by the rule; a rule alone holds its
    // type of 1900 before then.
    if (periods.size() == 1 || plan.end == times.size())
        periods.back().second =
            &footer->typeAt(periods.size() == 1 ? kExplicitFrom : periods.back().first);
    const int64_t last = periods.size() > 1 ? periods.back().first : kExplicitFrom;
    const int64_t year = qvYearOfDay(floorDiv(last, 86'400));
    const int64_t until = plan.yearlyFooter ? year + 2 : year + kExplicitYears;
    for (const auto& [at, daylight] :
         footer->changesBetween(last, qvDaysFromCivil(until, 1, 1) * 86'400 - 1))
        periods.emplace_back(at, daylight ? &*footer->daylight : &footer->standard);
    plan.firstFinalYear = static_cast<int32_t>(until);
}

// The standard offset each daylight period saves against: of the standard periods on either
// side, the one it saves a positive amount against (the one before first), since a summer time
// may start together with a new standard offset. One that saves a negative amount against a
// neighbour (winter time marked as daylight time) is standard time of its own offset; one with
// no standard period to measure from saves an hour.
void measureStandardOffsets(ZonePlan& plan) {
    const auto& periods = plan.periods;
    std::vector<std::optional<int32_t>> before(periods.size()), after(periods.size());
    for (size_t i = 1; i < periods.size(); ++i)
        before[i] = periods[i - 1].second->isDst ? before[i - 1]
                                                 : std::optional(periods[i - 1].second->utOffset);
    for (size_t i = periods.size() - 1; i-- > 0;)
        after[i] = periods[i + 1].second->isDst ? after[i + 1]
                                                : std::optional(periods[i + 1].second->utOffset);
    plan.standard.resize(periods.size());
    for (size_t i = 0; i < periods.size(); ++i) {
        const int32_t offset = periods[i].second->utOffset;
        int32_t& standard = plan.standard[i];
        if (!periods[i].second->isDst)
            standard = offset;
        else if (before[i] && offset > *before[i])
            standard = *before[i];
        else if (after[i] && offset > *after[i])
            standard = *after[i];
        else if ((before[i] && offset < *before[i]) || (after[i] && offset < *after[i]))
            standard = offset;
        else
            standard = offset - 3600;
    }
}

// ICU's zone of the plan: one rule per distinct offset and name with all the instants it
// starts at, then the footer's yearly rules; completed.
[[nodiscard]] UErrorCode addIcuRules(const std::string& id, const ZonePlan& plan,
                                     ZoneRules& rules) {
    const auto& periods = plan.periods;
    const Split initial = split(*periods[0].second, plan.standard[0]);
    rules.initial = std::make_unique<icu::InitialTimeZoneRule>(unicode(*initial.name),
                                                               initial.rawMs, initial.dstMs);
    rules.icu = std::make_unique<icu::RuleBasedTimeZone>(unicode(id), rules.initial->clone());
    std::map<std::tuple<std::string, int32_t, int32_t>, std::pair<Split, std::vector<UDate>>>
        groups;
    for (size_t i = 1; i < periods.size(); ++i) {
        const Split s = split(*periods[i].second, plan.standard[i]);
        auto& group =
            groups.try_emplace({*s.name, s.rawMs, s.dstMs}, s, std::vector<UDate>()).first->second;
        group.second.push_back(static_cast<UDate>(periods[i].first) * 1000.0);
    }
    UErrorCode status = U_ZERO_ERROR;
    for (const auto& [key, group] : groups) {
        const auto& [s, starts] = group;
        rules.icu->addTransitionRule(
            new icu::TimeArrayTimeZoneRule(unicode(*s.name), s.rawMs, s.dstMs, starts.data(),
                                           static_cast<int32_t>(starts.size()),
                                           icu::DateTimeRule::UTC_TIME),
            status);
    }
    if (plan.yearlyFooter) {
        const qvPosixTz& footer = *plan.footer;
        const int32_t stdOffset = footer.standard.utOffset;
        const Split daylight = split(*footer.daylight, stdOffset);
        rules.icu->addTransitionRule(
            new icu::AnnualTimeZoneRule(unicode(footer.standard.abbreviation), stdOffset * 1000, 0,
                                        dateRule(footer.end), plan.firstFinalYear,
                                        icu::AnnualTimeZoneRule::MAX_YEAR),
            status);
        rules.icu->addTransitionRule(
            new icu::AnnualTimeZoneRule(unicode(*daylight.name), daylight.rawMs, daylight.dstMs,
                                        dateRule(footer.start), plan.firstFinalYear,
                                        icu::AnnualTimeZoneRule::MAX_YEAR),
            status);
    }
    rules.icu->complete(status);
    return status;
}

// ICU's offsets from each listed transition on, for the lookups by UTC and by wall time.
// Past the file's transitions the footer's written-out changes count too: ICU would walk back
// over some thousand of them for a rule written out for kExplicitYears.
[[nodiscard]] UErrorCode indexListedOffsets(const qvTzifZone& tzif, const ZonePlan& plan,
                                            ZoneRules& rules) {
    std::vector<int64_t> starts(
        tzif.transitions().begin() + static_cast<ptrdiff_t>(plan.first),
        tzif.transitions().begin() + static_cast<ptrdiff_t>(plan.listedEnd));
    for (const auto& [at, type] : plan.periods) {
        if (at != std::numeric_limits<int64_t>::min() && (starts.empty() || at > starts.back()))
            starts.push_back(at);
    }
    UErrorCode status = U_ZERO_ERROR;
    for (int64_t start : starts) {
        const auto at = static_cast<UDate>(start) * 1000.0;
        int32_t raw = 0, dst = 0;
        rules.icu->getOffset(at, false, raw, dst, status);
        rules.listedMs.push_back(at);
        rules.listedOffsets.emplace_back(raw, dst);
    }
    if (U_SUCCESS(status))
        rules.indexLocalTimes();
    return status;
}

// The shared rules of a zone file's zone (null when ICU cannot hold them).
std::shared_ptr<const ZoneRules> build(const std::string& id, qvTzifZone zone,
                                       std::string path = {}) {
    auto rules = std::make_shared<ZoneRules>(std::move(zone), std::move(path));
    const qvTzifZone& tzif = *rules->tzif;
    ZonePlan plan;
    selectTransitions(tzif, plan);
    listPeriods(tzif, plan);
    measureStandardOffsets(plan);
    if (U_FAILURE(addIcuRules(id, plan, *rules)) ||
        U_FAILURE(indexListedOffsets(tzif, plan, *rules)))
        return nullptr;
    return rules;
}

// ICU's built-in rules of a zone as rules of ours: they stand in for a zone whose file never
// read. Null when ICU has no rules to list for it.
std::shared_ptr<const ZoneRules> icuRules(const std::string& id, const std::string& name) {
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(unicode(name)));
    const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(zone.get());
    if (!basic)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    int32_t count = basic->countTransitionRules(status);
    std::vector<const icu::TimeZoneRule*> list(static_cast<size_t>(std::max(count, 0)));
    const icu::InitialTimeZoneRule* initial = nullptr;
    basic->getTimeZoneRules(initial, list.data(), count, status);
    if (U_FAILURE(status) || !initial)
        return nullptr;
    auto rules = std::make_shared<ZoneRules>(std::nullopt, std::string());
    rules->initial.reset(initial->clone());
    rules->icu = std::make_unique<icu::RuleBasedTimeZone>(unicode(id), initial->clone());
    for (int32_t i = 0; i < count; ++i)
        rules->icu->addTransitionRule(list[static_cast<size_t>(i)]->clone(), status);
    rules->icu->complete(status);
    if (U_FAILURE(status))
        return nullptr;
    return rules;
}

// The name ICU knows a zone by: a leap-second ("right/") or plain ("posix/") copy of the
// database names the zone it copies.
std::string icuName(std::string_view id) {
    for (std::string_view copy : {"right/", "posix/"}) {
        if (id.starts_with(copy))
            return std::string(id.substr(copy.size()));
    }
    return std::string(id);
}

// One line on the standard error: the diagnostics format dates in the default zone, so a
// report through them from here could come back here.
void warn(const std::string& text) {
    const std::string line = "Warning: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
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

int64_t recheckNow() {
    Cache& c = cache();
    qvLockGuard guard(c.lock);
    return c.now();
}

// The rules of the zone file at path, or null when there is no file or it never held a zone.
// A file replaced by one that holds none (cut short, leap seconds) keeps its last good rules.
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
    std::string why = "not a readable regular file of a zone's size";
    if (bytes) {
        if (auto tzif = qvTzifZone::decode(*bytes, &why))
            rules = build(id, std::move(*tzif), path);
        else if (why.empty())
            why = "no rules ICU can hold";
    }
    qvLockGuard guard(c.lock);
    const auto it = c.files.find(path);
    std::shared_ptr<const ZoneRules> kept = it != c.files.end() ? it->second.rules : nullptr;
    if (!rules) {
        // Said once per state of the file: the next lookup finds this identity stored.
        warn("the time zone file " + path + " cannot be used (" + why + "); " +
             (kept ? "its last good rules stay in use" : "ICU's built-in rules stand in"));
        rules = std::move(kept);
    }
    c.put(path, {bytes ? read : *identity, rules, now});
    return rules;
}

std::shared_ptr<const SystemZone> systemZone(std::string_view id, bool followsTz = false) {
    const std::string dir = qvZoneInfoDirectory();
    const std::string below = qvZoneIdBelow(dir, id);
    if (below.empty())
        return nullptr;
    auto rules = rulesOf(dir + "/" + below, below);
    if (!rules)
        return nullptr;
    return std::make_shared<SystemZone>(unicode(below), std::move(rules), followsTz);
}

bool sameZone(const SystemZone& a, const SystemZone& b) {
    icu::UnicodeString idA, idB;
    return a.sharedRules() == b.sharedRules() && a.getID(idA) == b.getID(idB) &&
           a.followsTz() == b.followsTz();
}

// ---- the default zone ----

// Where the default zone comes from: TZ as the C library reads it, a zone the host adopted as
// ICU's default (the system's rules of its id), or a host's zone with no rules of ours.
enum class Source { None, Tz, Host, Foreign };

struct DefaultZone {
    qvMutex lock;
    Source source QV_GUARDED_BY(lock) = Source::None;
    std::shared_ptr<const SystemZone> zone QV_GUARDED_BY(lock);  // null only for Foreign
    std::optional<std::string> tz QV_GUARDED_BY(lock);           // TZ as last read
    std::string dir QV_GUARDED_BY(lock);                         // the zone directory then
    std::string unknownTzWarned QV_GUARDED_BY(lock);             // a TZ that named no zone
    icu::UnicodeString hostId QV_GUARDED_BY(lock);               // ICU's default's id
    int64_t checkedAt QV_GUARDED_BY(lock) = 0;
    uint64_t generation QV_GUARDED_BY(lock) = 0;  // of the state this holds
};

DefaultZone& defaultZone() {
    return qvSingleton<DefaultZone>();
}

// A thread's copy of the default zone's last state: most calls need neither the lock nor ICU.
struct LocalDefault {
    uint64_t generation = 0;
    int64_t checkedAt = 0;
    std::shared_ptr<const SystemZone> zone;
};

thread_local LocalDefault tLocalDefault;

std::optional<std::string> tzVariable() {
    const char* tz = std::getenv("TZ");
    return tz ? std::optional<std::string>(tz) : std::nullopt;
}

// The name a zone file goes by: its name below the zone directory, else the name below a
// "zoneinfo" directory its link points into (/etc/localtime), else its path.
std::string nameOfFile(const std::string& dir, const std::string& path) {
    if (std::string below = qvZoneIdBelow(dir, path); !below.empty())
        return below;
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(path, error).string();
    constexpr std::string_view kZoneInfo = "zoneinfo/";
    if (const size_t at = target.rfind(kZoneInfo); !error && at != std::string::npos) {
        if (std::string below = qvZoneIdBelow("", target.substr(at + kZoneInfo.size()));
            !below.empty())
            return below;
    }
    return path;
}

// A POSIX rule as TZ gives it; a daylight time without dates changes on the United States'
// dates, as in the C library.
std::optional<qvPosixTz> tzRule(const std::string& text) {
    if (auto rule = qvPosixTz::parse(text))
        return rule;
    if (text.find(',') == std::string::npos)
        return qvPosixTz::parse(text + ",M3.2.0,M11.1.0");
    return std::nullopt;
}

// The zone TZ names, read as the C library reads it: unset is /etc/localtime, empty is UTC,
// a leading ':' is dropped; a name is a file below the zone directory and a path a file
// anywhere; what names no zone file is a POSIX rule; what is neither (or a file that never
// read) is ICU's built-in zone of that name. The current state is kept where TZ still says
// the same.
std::shared_ptr<const SystemZone> zoneOfTz(DefaultZone& d, const std::optional<std::string>& tz,
                                           const std::string& dir) QV_REQUIRES(d.lock) {
    const bool same = d.source == Source::Tz && d.zone && d.tz == tz && d.dir == dir;
    std::string text = tz ? *tz : ":/etc/localtime";
    if (text.empty())
        text = "Universal";
    if (text.front() == ':')
        text.erase(0, 1);
    std::string path, id;
    if (text.starts_with('/')) {
        path = text;
        id = nameOfFile(dir, text);
    } else if (std::string below = qvZoneIdBelow(dir, text); !below.empty()) {
        path = dir + "/" + below;
        id = below;
    }
    bool fileThere = false;
    if (!path.empty()) {
        fileThere = qvFileIdentityOf(path).has_value();
        if (auto rules = rulesOf(path, id)) {
            if (same && d.zone->sharedRules() == rules)
                return d.zone;
            return std::make_shared<SystemZone>(unicode(id), std::move(rules), true);
        }
    }
    if (same && d.zone->rules().path.empty())
        return d.zone;
    if (!fileThere) {
        if (auto rule = tzRule(text)) {
            if (auto rules = build(text, qvTzifZone::fromRule(*rule)))
                return std::make_shared<SystemZone>(unicode(text), std::move(rules), true);
        }
        if (d.unknownTzWarned != text) {
            warn("TZ=" + text + " names no zone file and no rule; ICU's built-in rules of " +
                 icuName(text) + " stand in");
            d.unknownTzWarned = text;
        }
    }
    auto rules = icuRules(text, icuName(text));
    return rules ? std::make_shared<SystemZone>(unicode(text), std::move(rules), true) : nullptr;
}

// Makes a copy of the zone ICU's default, marked so that its replacement is noticed.
void install(const SystemZone& zone) {
    auto* marked = new SystemZone(zone);
    marked->markInstalled();
    gInstalledDefault.store(marked);
    icu::TimeZone::adoptDefault(marked);
}

// Looks at ICU's default afresh: a host adopted it, or this is the first call.
void decide(DefaultZone& d) QV_REQUIRES(d.lock) {
    for (int attempt = 0;; ++attempt) {
        const std::unique_ptr<icu::TimeZone> current(icu::TimeZone::createDefault());
        icu::UnicodeString id;
        current->getID(id);
        const auto* ours = dynamic_cast<const SystemZone*>(current.get());
        std::shared_ptr<const SystemZone> zone;
        Source source = Source::Host;
        // ICU's own default is the host zone it found; TZ as the C library reads it replaces it.
        const std::unique_ptr<icu::TimeZone> host(ours ? nullptr
                                                       : icu::TimeZone::detectHostTimeZone());
        icu::UnicodeString hostId;
        if (ours ? ours->followsTz() : (host && host->getID(hostId) == id)) {
            source = Source::Tz;
            d.source = Source::None;
            d.tz = tzVariable();
            d.dir = qvZoneInfoDirectory();
            zone = zoneOfTz(d, d.tz, d.dir);
        } else if (ours && ours->rules().path.empty()) {
            zone = std::make_shared<SystemZone>(*ours);
        } else if (auto system = systemZone(utf8(id))) {
            zone = std::move(system);
        } else if (ours) {
            zone = std::make_shared<SystemZone>(*ours);
        }
        // A host's change while this was worked out (a file read, say) is looked at in turn;
        // a host that keeps changing it gets the last one seen.
        const std::unique_ptr<icu::TimeZone> again(icu::TimeZone::createDefault());
        if (attempt < 3 && *again != *current)
            continue;
        d.hostId = id;
        d.source = zone ? source : Source::Foreign;
        d.zone = zone;
        if (zone)
            install(*zone);
        return;
    }
}

// Looks at TZ and the zone's file again (at most once a second).
void recheck(DefaultZone& d) QV_REQUIRES(d.lock) {
    std::shared_ptr<const SystemZone> zone;
    if (d.source == Source::Tz) {
        const auto tz = tzVariable();
        const std::string dir = qvZoneInfoDirectory();
        zone = zoneOfTz(d, tz, dir);
        d.tz = tz;
        d.dir = dir;
    } else if (!d.zone->rules().path.empty()) {
        zone = systemZone(utf8(d.hostId));
    }
    if (!zone || sameZone(*zone, *d.zone))
        return;
    d.zone = zone;
    install(*zone);
    d.generation = gDefaultGeneration.fetch_add(1, std::memory_order_acq_rel) + 1;
}

std::unique_ptr<icu::TimeZone> createDefaultLocked(LocalDefault& local) {
    DefaultZone& d = defaultZone();
    qvLockGuard guard(d.lock);
    const int64_t now = recheckNow();
    if (d.source == Source::Foreign) {
        // No zone of ours sits in ICU: ICU's default is the answer until it changes.
        std::unique_ptr<icu::TimeZone> current(icu::TimeZone::createDefault());
        icu::UnicodeString id;
        if (!dynamic_cast<const SystemZone*>(current.get()) && current->getID(id) == d.hostId) {
            local.zone.reset();
            return current;
        }
        d.source = Source::None;
    }
    if (d.source == Source::None || d.generation != gDefaultGeneration.load()) {
        decide(d);
        d.checkedAt = now;
        d.generation = gDefaultGeneration.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (d.source == Source::Foreign) {
            local.zone.reset();
            return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
        }
    } else if (now < d.checkedAt || now - d.checkedAt >= kRecheckMs) {
        d.checkedAt = now;
        recheck(d);
    }
    local.generation = d.generation;
    local.checkedAt = d.checkedAt;
    local.zone = d.zone;
    return std::unique_ptr<icu::TimeZone>(d.zone->clone());
}

// A thread's Gregorian calendar with the default locale's weeks, in UTC, fields cleared, and
// the name of the locale it was built for.
struct CalendarPrototype {
    std::string locale;
    std::unique_ptr<icu::GregorianCalendar> calendar;
    // A copy of it in the default zone of ours it was last asked for, and that zone.
    std::unique_ptr<icu::Calendar> zoned;
    std::shared_ptr<const SystemZone> zone;
};

thread_local CalendarPrototype tCalendarPrototype;

// The locale with the Gregorian calendar and ASCII digits: its names stay.
icu::Locale gregorianLatin(const icu::Locale& locale) {
    icu::Locale out(locale);
    UErrorCode status = U_ZERO_ERROR;
    out.setKeywordValue("calendar", "gregorian", status);
    out.setKeywordValue("numbers", "latn", status);
    return U_SUCCESS(status) ? out : icu::Locale::getRoot();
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
        return std::make_unique<SystemZone>(*zone);
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(unicode(icuName(id))));
}

std::unique_ptr<icu::TimeZone> createTimeZone(std::string_view id, qvTzifZone rules) {
    const std::string name(id);
    auto built = build(name, std::move(rules));
    if (!built)
        return nullptr;
    return std::make_unique<SystemZone>(unicode(name), std::move(built));
}

namespace {

// This thread's copy of the default zone while it is current, else null.
const SystemZone* currentLocalDefault(const LocalDefault& local) {
    if (!local.zone || gRecheckClockSet.load(std::memory_order_acquire) ||
        local.generation != gDefaultGeneration.load(std::memory_order_acquire))
        return nullptr;
    const int64_t now = qvClock::system()->steadyMillis();
    return now >= local.checkedAt && now - local.checkedAt < kRecheckMs ? local.zone.get()
                                                                        : nullptr;
}

}  // namespace

std::unique_ptr<icu::TimeZone> createDefault() {
    LocalDefault& local = tLocalDefault;
    if (const SystemZone* zone = currentLocalDefault(local))
        return std::unique_ptr<icu::TimeZone>(zone->clone());
    return createDefaultLocked(local);
}

std::unique_ptr<icu::Calendar> createGregorianCalendar() {
    // The default zone without a copy where this thread's is current; a host's zone that is
    // none of ours is a copy of ICU's.
    LocalDefault& local = tLocalDefault;
    std::unique_ptr<icu::TimeZone> foreign;
    if (!currentLocalDefault(local)) {
        auto zone = createDefaultLocked(local);
        if (!local.zone)
            foreign = std::move(zone);
    }
    CalendarPrototype& prototype = tCalendarPrototype;
    const icu::Locale& locale = icu::Locale::getDefault();
    if (!prototype.calendar || prototype.locale != locale.getName()) {
        UErrorCode status = U_ZERO_ERROR;
        auto cal = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(),
                                                            locale, status);
        if (U_FAILURE(status))
            throw std::runtime_error("No calendar for the default locale");
        cal->setLenient(true);
        cal->clear();
        prototype.calendar = std::move(cal);
        prototype.locale = locale.getName();
        prototype.zoned.reset();
        prototype.zone.reset();
    }
    std::unique_ptr<icu::Calendar> cal;
    if (foreign) {
        cal.reset(prototype.calendar->clone());
        if (cal)
            cal->adoptTimeZone(foreign.release());
    } else {
        if (!prototype.zoned || prototype.zone != local.zone) {
            prototype.zoned.reset(prototype.calendar->clone());
            if (!prototype.zoned)
                throw std::runtime_error("No calendar for the default locale");
            prototype.zoned->adoptTimeZone(local.zone->clone());
            prototype.zoned->clear();
            prototype.zone = local.zone;
        }
        cal.reset(prototype.zoned->clone());
    }
    if (!cal)
        throw std::runtime_error("No calendar for the default locale");
    return cal;
}

std::optional<std::string> abbreviation(const icu::TimeZone& zone, int64_t epochMs) {
    const auto* system = dynamic_cast<const SystemZone*>(&zone);
    if (!system || !system->rules().tzif)
        return std::nullopt;
    return system->rules().tzif->typeAt(floorDiv(epochMs, 1000)).abbreviation;
}

std::string rulesVersion() {
    return qvZoneInfoVersion();
}

void setRecheckClock(std::shared_ptr<qvClock> clock) {
    Cache& c = cache();
    qvLockGuard guard(c.lock);
    gRecheckClockSet.store(clock != nullptr, std::memory_order_release);
    c.clock = std::move(clock);
    // Every thread's copy of the default zone was checked by the clock before.
    gDefaultGeneration.fetch_add(1, std::memory_order_acq_rel);
}

std::unique_ptr<icu::SimpleDateFormat> createDateFormat(const icu::UnicodeString& pattern,
                                                        const icu::Locale& locale,
                                                        UErrorCode& status) {
    auto fmt = std::make_unique<icu::SimpleDateFormat>(pattern, gregorianLatin(locale), status);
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
