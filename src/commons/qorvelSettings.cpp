/*
 * Keeps one settings object for the process, creates it on first use and hands it out through a
 * per-thread cache. An access compares the thread's generation with the global one and takes the
 * lock in createCurrent only when they differ. Calling initByApp drops the object and raises the
 * generation, so each thread fetches again at its next access. While loading, trimmed lines go
 * from readSettingsFile through analyseSettingLine to evaluateSettingNameValue, which stores the
 * value.
 */
#include "commons/qorvelSettings.h"
#include "commons/qvThreadSafety.h"

#include "commons/PropertiesCodec.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Files.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelException.h"
#include "commons/qvLifetime.h"

#include <unicode/simpletz.h>

#include <charconv>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace qorvel::commons {

namespace {

// The lock is held for the whole of a load, so other threads that need a refresh wait until the
// file has been read.
struct ClassState {
    qvRecursiveMutex lock;
    std::shared_ptr<qorvelSettings> obj QV_GUARDED_BY(lock);
    bool initByApp QV_GUARDED_BY(lock) = false;
    bool loadMainConfFile QV_GUARDED_BY(lock) = false;
    std::optional<std::string> confFileName QV_GUARDED_BY(lock);
};

ClassState& classState() {
    return qorvel::commons::qvSingleton<ClassState>();
}

// Bumped by every initByApp: a thread's cached instance is current while the numbers match.
std::atomic<uint64_t> gGeneration{1};

struct ThreadCache {
    // Starts below gGeneration's initial 1, so a new thread's first access misses and the null obj
    // is not handed out.
    uint64_t generation = 0;
    std::shared_ptr<qorvelSettings> obj;
};
thread_local ThreadCache tlCache;

// The zone "GMT+0300" names, built directly: parsing the custom id costs the start of every run
// a number parser and its Unicode sets.
std::shared_ptr<const icu::TimeZone> displayZone() {
    // The offset is in milliseconds, 3 * 3600 * 1000 = 10800000, and no daylight saving rule is
    // given. All callers share this one zone object.
    static const qorvel::commons::qvProcessLifetime<const std::shared_ptr<const icu::TimeZone>>
        zone(std::make_shared<icu::SimpleTimeZone>(3 * 3600 * 1000,
                                                   icu::UnicodeString("GMT+03:00")));
    return *zone;
}

}  // namespace

qorvelSettings::qorvelSettings() : gDefaultUserDisplayTimeZone(displayZone()) {}

// The reference is to this thread's cache slot, whose content changes at the first access after an
// initByApp. Copy the pointer to keep one instance.
const std::shared_ptr<qorvelSettings>& qorvelSettings::getObj() {
    ThreadCache& cache = tlCache;
    if (cache.generation == gGeneration.load(std::memory_order_acquire))
        return cache.obj;
    createCurrent();
    return tlCache.obj;
}

// The object is kept alive by this thread's cache, so don't hold the reference across an initByApp
// and a further access.
qorvelSettings& qorvelSettings::current() {
    ThreadCache& cache = tlCache;
    if (cache.generation == gGeneration.load(std::memory_order_acquire))
        return *cache.obj;
    createCurrent();
    return *tlCache.obj;
}

// Only records what to load; the file is read at the next access, by whichever thread comes first.
void qorvelSettings::initByApp(bool load, std::optional<std::string> path) {
    ClassState& s = classState();
    qvRecursiveLock guard(s.lock);
    s.initByApp = true;
    s.loadMainConfFile = load;
    s.confFileName = std::move(path);
    s.obj.reset();
    // Raised under the lock, so a thread that sees the new number waits in createCurrent until the
    // state above is complete.
    gGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void qorvelSettings::createCurrent() {
    ClassState& s = classState();
    qvRecursiveLock guard(s.lock);
    // A thread that waited while another created the object skips the load and only refreshes its
    // cache below.
    if (!s.obj) {
        std::shared_ptr<qorvelSettings> created(new qorvelSettings());
        // Published before anything is read: reports made while loading find this instance.
        s.obj = created;
        // With the cache already current, getObj called on this thread during the load returns at
        // once. A relaxed read is enough because the number changes only under this lock.
        tlCache = ThreadCache{gGeneration.load(std::memory_order_relaxed), created};
        // Without initByApp the default file is read; with it, the given file or, if load was
        // false, none. After a failed load the object stays published with whatever it holds.
        if (!s.initByApp) {
            FnResult r = created->selfInitialize();
            if (!r.gOk) {
                qorvelComn::showInternalError("Error loading qorvelSettings:" +
                                              r.gErrorMessage.value_or("null"));
            }
        } else if (s.loadMainConfFile) {
            if (!s.confFileName) {
                throw std::invalid_argument(
                    "qorvelSettings: initByApp asked to load a settings file without a path");
            }
            FnResult r = created->loadMainConfFile(*s.confFileName);
            if (!r.gOk) {
                qorvelComn::showInternalError("Error loading settings from " + *s.confFileName +
                                              ":" + r.gErrorMessage.value_or("null"));
            }
        }
    }
    tlCache = ThreadCache{gGeneration.load(std::memory_order_relaxed), s.obj};
}

FnResult qorvelSettings::selfInitialize() {
    FnResult r = loadMainConfFile(DEFAULT_CONF_FILE);
    if (!r.gOk)
        return r;
    return FnResult(true, std::string());
}

FnResult qorvelSettings::loadMainConfFile(const std::string& path) {
    return readSettingsFile(path, "qorvelSettings",
                            [this](std::string_view line) { analyseSettingLine(line); });
}

// An empty path, a missing file and a non-regular file all give SETUPERROR, while other I/O errors
// give INTERNALERROR with the message.
FnResult qorvelSettings::readSettingsFile(const std::string& path, std::string_view readerName,
                                          const std::function<void(std::string_view)>& onLine) {
    const auto notFound = [&] {
        return FnResult(false, "Settings file " + path + " not found", FnResult::SETUPERROR);
    };
    if (path.empty())
        return notFound();
    try {
        qorvelComn::readLinesOfRegularFile(path, kMaxSettingsFileBytes, [&](std::string_view raw) {
            const std::string_view t = qorvelComn::trimView(raw);
            // Tested after trimming, so an indented "  # note" is skipped too.
            if (!t.empty() && t.front() != '#')
                onLine(t);
        });
    } catch (const FileNotFoundError&) {
        return notFound();
    } catch (const NotARegularFileError&) {
        return notFound();
    } catch (const FileIOError& e) {
        return FnResult(
            false, "Error in " + std::string(readerName) + ".initialize, with message:" + e.what(),
            FnResult::INTERNALERROR);
    }
    return FnResult(true, std::string());
}

// Splits at the first "=", so " nodeid = a=b" gives the name "NODEID" and the value "a=b". A line
// without "=" is ignored.
void qorvelSettings::analyseSettingLine(std::string_view line) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return;
    std::string name(qorvelComn::trimView(line.substr(0, eq)));
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    std::string value(qorvelComn::trimView(line.substr(eq + 1)));
    try {
        evaluateSettingNameValue(name, value);
    } catch (...) {
        // A value that can't be converted is reported with its line here instead of its exception
        // leaving the line callback directly.
        qorvelComn::showInternalError("Error reading settings line:" + std::string(line));
    }
}

// Unknown names are ignored without a report.
void qorvelSettings::evaluateSettingNameValue(const std::string& name, const std::string& value) {
    if (qorvelComn::equalsIgnoreCaseAscii(name, "NodeID")) {
        gNodeID.store(SettingToInt(value), std::memory_order_relaxed);
    }
}

// Takes an optional sign and decimal digits only; blanks, an empty text or a lone sign throw.
int32_t qorvelSettings::SettingToInt(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        throw qorvelException();
    int64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            throw qorvelException();
        v = v * 10 + (c - '0');
        // Checked at each digit, so v can't overflow however long the text is. The limit is one
        // above the int32_t maximum to let "-2147483648" through.
        if (v > 2147483648LL)
            throw qorvelException();
    }
    if (negative)
        v = -v;
    // Rejects the one value the loop lets through too far, a positive 2147483648.
    if (v > 2147483647LL)
        throw qorvelException();
    return static_cast<int32_t>(v);
}

float qorvelSettings::SettingToFloat(std::string_view text) {
    std::string_view t = qorvelComn::trimView(text);
    bool negative = false;
    std::string_view body = t;
    // The sign is taken off by hand because std::from_chars accepts no leading "+".
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body == "NaN")
        return NAN;
    if (body == "Infinity")
        return negative ? -INFINITY : INFINITY;
    // Keeps from_chars from seeing a second sign, as in "+-1", or its own spellings such as "inf".
    if (body.empty() ||
        !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.')) {
        throw qorvelException();
    }
    float v = 0;
    auto res =
        std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    // The whole text must be consumed and fit a float: "1.5x" and "1e99" both throw.
    if (res.ec != std::errc() || res.ptr != body.data() + body.size())
        throw qorvelException();
    return negative ? -v : v;
}

// Not trimmed, and any other text gives false instead of throwing, unlike the numeric conversions.
bool qorvelSettings::SettingToBoolean(std::string_view text) {
    return qorvelComn::equalsIgnoreCaseAscii(text, "true") ||
           qorvelComn::equalsIgnoreCaseAscii(text, "t") ||
           qorvelComn::equalsIgnoreCaseAscii(text, "yes") ||
           qorvelComn::equalsIgnoreCaseAscii(text, "y");
}

}  // namespace qorvel::commons
