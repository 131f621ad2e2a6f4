/*
 * Looks a property up in a process-wide map of replacements and asks the operating system only
 * when the map has no entry for the name. The map's lock is held just for the map access, so
 * system values are computed outside it, and the separators can call back into get for "os.name"
 * without deadlock. System values are not cached but worked out anew at each get. An override
 * saves the earlier replacement and puts it back when destroyed, so nested overrides of one name
 * must end in reverse order.
 */
#include "commons/SystemProperties.h"
#include "commons/qvLifetime.h"
#include "commons/qvThreadSafety.h"

#include <map>
#include <mutex>
#include <vector>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace qorvel::commons {

namespace {

struct Registry {
    qvMutex lock;
    std::map<std::string, std::optional<std::string>, std::less<>> replaced QV_GUARDED_BY(lock);
};

Registry& registry() {
    // Never destroyed: threads still running at exit may read properties.
    return qorvel::commons::qvSingleton<Registry>();
}

// The buffer starts at the size sysconf suggests, or 16384 bytes if it gives none, and doubles on
// ERANGE for at most six tries. A missing entry or another error gives nullopt.
std::optional<std::string> passwdField(bool home) {
    long sz = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(sz > 0 ? static_cast<size_t>(sz) : 16384);
    for (int tries = 0; tries < 6; ++tries) {
        passwd pw{};
        passwd* res = nullptr;
        int rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &res);
        if (rc == ERANGE) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || res == nullptr)
            return std::nullopt;
        const char* field = home ? pw.pw_dir : pw.pw_name;
        if (field == nullptr)
            return std::nullopt;
        // Copied, because the fields of pw point into buf, which ends with this call.
        return std::string(field);
    }
    return std::nullopt;
}

std::string osName() {
    utsname u{};
    if (uname(&u) == 0 && u.sysname[0] != '\0')
        return u.sysname;
    return "Linux";
}

// Goes through get, so a replaced "os.name" changes the separators too. An "os.name" made absent
// counts as not Windows.
bool windowsNamed() {
    auto os = SystemProperties::get("os.name");
    return os && os->starts_with("Windows");
}

std::optional<std::string> systemValue(std::string_view name) {
    if (name == "user.home")
        return passwdField(true);
    if (name == "user.name")
        return passwdField(false);
    if (name == "os.name")
        return osName();
    if (name == "file.encoding")
        return std::string("UTF-8");
    if (name == "line.separator")
        return std::string(windowsNamed() ? "\r\n" : "\n");
    if (name == "file.separator")
        return std::string(windowsNamed() ? "\\" : "/");
    if (name == "path.separator")
        return std::string(windowsNamed() ? ";" : ":");
    if (name == "java.io.tmpdir")
        return std::string("/tmp");
    if (name == "user.dir") {
        std::vector<char> buf(4096);
        while (getcwd(buf.data(), buf.size()) == nullptr) {
            // ERANGE means the path did not fit, so the buffer doubles from 4096 bytes; the last
            // try has 2 MiB.
            if (errno != ERANGE || buf.size() > (1u << 20))
                return std::nullopt;
            buf.resize(buf.size() * 2);
        }
        return std::string(buf.data());
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::optional<std::string>> SystemProperties::replacement(std::string_view name) {
    Registry& r = registry();
    qvLockGuard g(r.lock);
    auto it = r.replaced.find(name);
    if (it == r.replaced.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> SystemProperties::get(std::string_view name) {
    // A replacement holding nullopt still counts as found, so a property made absent does not fall
    // back to the system's value.
    if (auto rep = replacement(name))
        return *rep;
    return systemValue(name);
}

void SystemProperties::set(std::string name, std::optional<std::string> value) {
    Registry& r = registry();
    qvLockGuard g(r.lock);
    r.replaced.insert_or_assign(std::move(name), std::move(value));
}

void SystemProperties::reset(std::string_view name) {
    Registry& r = registry();
    qvLockGuard g(r.lock);
    auto it = r.replaced.find(name);
    if (it != r.replaced.end())
        r.replaced.erase(it);
}

SystemProperties::Override::Override(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
    // Must be read before set below overwrites the entry.
    auto rep = replacement(name_);
    if (rep) {
        hadReplacement_ = true;
        previous_ = std::move(*rep);
    }
    set(name_, std::move(value));
}

SystemProperties::Override::~Override() {
    if (hadReplacement_)
        set(name_, std::move(previous_));
    else
        reset(name_);
}

}  // namespace qorvel::commons
