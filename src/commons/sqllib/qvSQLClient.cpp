/*
 * Implements the SQLSTATE test of the SQL exception, a reader over BLOB bytes held in memory, and
 * the process's driver registry. A driver passes through two tables: registration stores a factory
 * under a class name, and loading runs that factory and lists the instance. Opening a connection
 * then asks the listed instances in load order, so a registered class that was not loaded is never
 * considered. One mutex guards both tables and is released before a factory or a driver's connect
 * runs.
 */
#include "commons/sqllib/qvSQLClient.h"

#include "commons/qvLifetime.h"
#include "commons/qvThreadSafety.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace qorvel::sqllib {

using commons::qvLockGuard;
using commons::qvMutex;

// The base class gets an empty string for an absent message; gMessage keeps the difference between
// absent and empty.
qvSQLException::qvSQLException(std::optional<std::string> message, std::string sqlState,
                               int32_t vendorCode)
    : commons::qorvelException(message.value_or(std::string())),
      gMessage(std::move(message)),
      gSQLState(std::move(sqlState)),
      gVendorCode(vendorCode) {}

bool qvSQLException::isConnectionLostState(const std::string& sqlState) {
    // The length test keeps a bare "08" from passing as class 08; "08006" matches by prefix,
    // "57014" does not match.
    if (sqlState.size() != 5)
        return false;
    return sqlState.compare(0, 2, "08") == 0 || sqlState == "57P01" || sqlState == "57P02" ||
           sqlState == "57P03";
}

namespace {

class MemoryInput : public qvSQLBinaryInput {
public:
    explicit MemoryInput(const std::vector<uint8_t>& bytes) : gBytes(bytes) {}
    size_t read(uint8_t* data, size_t size) override {
        // gPos never passes the size, so the subtraction cannot wrap. Ten bytes read four at a
        // time give 4, 4, 2, then 0.
        size_t n = std::min(size, gBytes.size() - gPos);
        if (n > 0)
            std::memcpy(data, gBytes.data() + gPos, n);
        gPos += n;
        return n;
    }

private:
    // A reference, not a copy: the BLOB must outlive its stream.
    const std::vector<uint8_t>& gBytes;
    size_t gPos = 0;
};

// Kinds whose client libraries are commercial: they are known by class name and accept
// their URLs, so a configuration naming them fails with a clear message instead of
// "class not found".
class UnavailableDriver : public qvSQLDriver {
public:
    UnavailableDriver(std::string prefix, std::string product)
        : gPrefix(std::move(prefix)), gProduct(std::move(product)) {}
    bool acceptsURL(const std::string& url) override { return url.rfind(gPrefix, 0) == 0; }
    std::unique_ptr<qvSQLRawConnection> connect(const std::string&,
                                                const std::optional<std::string>&,
                                                const std::optional<std::string>&,
                                                const qvSQLConnectOptions&) override {
        throw qvSQLException(
            "No suitable driver: the " + gProduct + " client is not available in this build",
            "08001");
    }

private:
    std::string gPrefix;
    std::string gProduct;
};

struct Registry {
    qvMutex gLock;
    std::map<std::string, qvSQLDriverManager::Factory> gClasses QV_GUARDED_BY(gLock);
    // Load order decides which driver wins when several accept a URL.
    std::vector<std::pair<std::string, std::shared_ptr<qvSQLDriver>>> gLoaded QV_GUARDED_BY(gLock);

    Registry() {
        qvLockGuard guard(gLock);
        gClasses["oracle.jdbc.driver.OracleDriver"] = [] {
            return std::make_shared<UnavailableDriver>("jdbc:oracle:", "Oracle");
        };
        gClasses["oracle.jdbc.OracleDriver"] = gClasses["oracle.jdbc.driver.OracleDriver"];
        gClasses["com.microsoft.sqlserver.jdbc.SQLServerDriver"] = [] {
            return std::make_shared<UnavailableDriver>("jdbc:sqlserver:", "SQL Server");
        };
    }
};

Registry& registry() {
    return commons::qvSingleton<Registry>();
}

}  // namespace

std::unique_ptr<qvSQLBinaryInput> qvSQLMemoryBlob::getBinaryStream() {
    return std::make_unique<MemoryInput>(gBytes);
}

void qvSQLDriverManager::registerDriverClass(const std::string& className, Factory factory) {
    Registry& r = registry();
    qvLockGuard guard(r.gLock);
    // Registering a name again replaces its factory, but an instance already listed stays in use.
    r.gClasses[className] = std::move(factory);
}

void qvSQLDriverManager::loadDriver(const std::string& className) {
    Registry& r = registry();
    Factory factory;
    {
        qvLockGuard guard(r.gLock);
        for (const auto& [name, driver] : r.gLoaded)
            if (name == className)
                return;
        auto it = r.gClasses.find(className);
        if (it == r.gClasses.end())
            throw qvSQLException("Driver class not found: " + className);
        factory = it->second;
    }
    std::shared_ptr<qvSQLDriver> driver = factory();
    qvLockGuard guard(r.gLock);
    // Another thread may have loaded the same class while the lock was free; its instance is kept
    // and this one dropped.
    for (const auto& [name, existing] : r.gLoaded)
        if (name == className)
            return;
    r.gLoaded.emplace_back(className, std::move(driver));
}

void qvSQLDriverManager::unloadDriver(const std::string& className) {
    Registry& r = registry();
    qvLockGuard guard(r.gLock);
    // The factory stays registered, so the class can be loaded again.
    std::erase_if(r.gLoaded, [&](const auto& entry) { return entry.first == className; });
}

std::unique_ptr<qvSQLRawConnection> qvSQLDriverManager::openConnection(
    const std::string& url, const std::optional<std::string>& user,
    const std::optional<std::string>& password, const qvSQLConnectOptions& options) {
    std::shared_ptr<qvSQLDriver> chosen;
    {
        Registry& r = registry();
        qvLockGuard guard(r.gLock);
        for (const auto& [name, driver] : r.gLoaded) {
            if (driver->acceptsURL(url)) {
                // This shared reference keeps the driver alive if it is unloaded before connect
                // returns.
                chosen = driver;
                break;
            }
        }
    }
    if (!chosen)
        // Only the part before the parameters: they may carry secrets.
        throw qvSQLException("No suitable driver found for " + url.substr(0, url.find('?')),
                             "08001");
    // Runs unlocked, so a slow connect does not block the registry. A failure goes to the caller;
    // no other driver is tried.
    return chosen->connect(url, user, password, options);
}

}  // namespace qorvel::sqllib
