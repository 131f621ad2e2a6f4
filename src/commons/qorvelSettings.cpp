#include "commons/qorvelSettings.h"

#include "commons/StringList.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelException.h"

#include <unicode/simpletz.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace qorvel::commons {

namespace {

struct ClassState {
    std::recursive_mutex lock;
    std::shared_ptr<qorvelSettings> obj;
    bool initByApp = false;
    bool loadMainConfFile = false;
    std::optional<std::string> confFileName;
};

ClassState& classState() {
    static auto* s = new ClassState();  // never destroyed
    return *s;
}

// Bumped by every initByApp: a thread's cached instance is current while the numbers match.
std::atomic<uint64_t> gGeneration{1};

struct ThreadCache {
    uint64_t generation = 0;
    std::shared_ptr<qorvelSettings> obj;
};
thread_local ThreadCache tlCache;

bool isTrimmed(unsigned char c) {
    return c <= 0x20;
}

std::string_view trimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isTrimmed(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && isTrimmed(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// The zone "GMT+0300" names, built directly: parsing the custom id costs the start of every run
// a number parser and its Unicode sets.
std::shared_ptr<const icu::TimeZone> displayZone() {
    static const auto* zone = new std::shared_ptr<const icu::TimeZone>(
        std::make_shared<icu::SimpleTimeZone>(3 * 3600 * 1000, icu::UnicodeString("GMT+03:00")));
    return *zone;
}

}  // namespace

qorvelSettings::qorvelSettings() : gDefaultUserDisplayTimeZone(displayZone()) {}

const std::shared_ptr<qorvelSettings>& qorvelSettings::getObj() {
    ThreadCache& cache = tlCache;
    if (cache.generation == gGeneration.load(std::memory_order_acquire))
        return cache.obj;
    createCurrent();
    return tlCache.obj;
}

qorvelSettings& qorvelSettings::current() {
    ThreadCache& cache = tlCache;
    if (cache.generation == gGeneration.load(std::memory_order_acquire))
        return *cache.obj;
    createCurrent();
    return *tlCache.obj;
}

void qorvelSettings::initByApp(bool load, std::optional<std::string> path) {
    ClassState& s = classState();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.initByApp = true;
    s.loadMainConfFile = load;
    s.confFileName = std::move(path);
    s.obj.reset();
    gGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void qorvelSettings::createCurrent() {
    ClassState& s = classState();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!s.obj) {
        std::shared_ptr<qorvelSettings> created(new qorvelSettings());
        // Published before anything is read: reports made while loading find this instance.
        s.obj = created;
        tlCache = ThreadCache{gGeneration.load(std::memory_order_relaxed), created};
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
    FnResult result(true, std::string());
    auto notFound = [&] {
        return FnResult(false, "Settings file " + path + " not found", FnResult::SETUPERROR);
    };
    auto ioError = [](int err) {
        return FnResult(
            false,
            std::string("Error in qorvelSettings.initialize, with message:") + std::strerror(err),
            FnResult::INTERNALERROR);
    };
    if (path.empty())
        return notFound();
    int err = 0;
    auto status = StringList::readFileLines(
        path,
        [this](std::string_view raw) {
            std::string_view t = trimView(raw);
            if (!t.empty() && t.front() != '#')
                analyseSettingLine(t);
        },
        err);
    if (status == StringList::ReadStatus::NotOpened)
        return notFound();
    if (status == StringList::ReadStatus::ReadError)
        return ioError(err);
    return result;
}

void qorvelSettings::analyseSettingLine(std::string_view line) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return;
    std::string name(trimView(line.substr(0, eq)));
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    std::string value(trimView(line.substr(eq + 1)));
    try {
        evaluateSettingNameValue(name, value);
    } catch (...) {
        qorvelComn::showInternalError("Error reading settings line:" + std::string(line));
    }
}

void qorvelSettings::evaluateSettingNameValue(const std::string& name, const std::string& value) {
    if (equalsIgnoreCase(name, "NodeID")) {
        gNodeID.store(SettingToInt(value), std::memory_order_relaxed);
    }
}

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
        if (v > 2147483648LL)
            throw qorvelException();
    }
    if (negative)
        v = -v;
    if (v > 2147483647LL)
        throw qorvelException();
    return static_cast<int32_t>(v);
}

float qorvelSettings::SettingToFloat(std::string_view text) {
    std::string_view t = trimView(text);
    bool negative = false;
    std::string_view body = t;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body == "NaN")
        return NAN;
    if (body == "Infinity")
        return negative ? -INFINITY : INFINITY;
    if (body.empty() ||
        !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.')) {
        throw qorvelException();
    }
    float v = 0;
    auto res =
        std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != body.data() + body.size())
        throw qorvelException();
    return negative ? -v : v;
}

bool qorvelSettings::SettingToBoolean(std::string_view text) {
    return equalsIgnoreCase(text, "true") || equalsIgnoreCase(text, "t") ||
           equalsIgnoreCase(text, "yes") || equalsIgnoreCase(text, "y");
}

}  // namespace qorvel::commons
