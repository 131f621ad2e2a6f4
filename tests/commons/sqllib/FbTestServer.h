// Test helper: the Firebird databases of the fb_embedded and fb_server fixtures
// (tests/commons/sqllib/fb_server.sh), read from the env files they write in
// $NV_BINARY_DIR/fb_server/. Reading the embedded file points fbclient at the fixture's own
// Firebird root (configuration, lock directory) before its first use.
#pragma once

#include "commons/sqllib/fb/qvFbDriver.h"
#include "commons/sqllib/qvSQLClient.h"

#include "support/EnvFile.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace norvane::testsupport {

inline std::map<std::string, std::string> readFbEnv(const std::string& file) {
    const char* bin = std::getenv("NV_BINARY_DIR");
    auto v = norvane::testsupport::readEnvFile(std::string(bin ? bin : NV_BINARY_DIR) +
                                               "/fb_server/" + file);
    if (!v)
        throw std::runtime_error("No Firebird fixture: run the test through ctest (" + file + ")");
    return *v;
}

struct FbDatabase {
    std::string url, user;
    std::optional<std::string> password;
    std::map<std::string, std::string> env;

    std::unique_ptr<qorvel::sqllib::qvSQLRawConnection> open() const {
        return qorvel::sqllib::qvSQLDriverManager::openConnection(url, user, password);
    }
};

// The embedded database; sets FIREBIRD and FIREBIRD_LOCK for this process.
inline const FbDatabase& embeddedFb() {
    static const FbDatabase db = [] {
        auto v = readFbEnv("fb.env");
        ::setenv("FIREBIRD", v["NV_FB_ROOT"].c_str(), 1);
        ::setenv("FIREBIRD_LOCK", v["NV_FB_LOCK"].c_str(), 1);
        ::setenv("FIREBIRD_TMP", (v["NV_FB_ROOT"] + "/tmp").c_str(), 1);
        qorvel::sqllib::fb::registerFirebirdDriver();
        qorvel::sqllib::qvSQLDriverManager::loadDriver(qorvel::sqllib::fb::FIREBIRD_DRIVER_CLASS);
        return FbDatabase{"jdbc:firebirdsql:embedded:" + v["NV_FB_EMBEDDED_DB"], v["NV_FB_USER"],
                          std::nullopt, v};
    }();
    return db;
}

// The database of the server on loopback; the client takes the server root's configuration.
inline const FbDatabase& remoteFb() {
    static const FbDatabase db = [] {
        auto v = readFbEnv("fb-server.env");
        ::setenv("FIREBIRD", v["NV_FB_ROOT"].c_str(), 1);
        ::setenv("FIREBIRD_LOCK", (v["NV_FB_ROOT"] + "/lock").c_str(), 1);
        qorvel::sqllib::fb::registerFirebirdDriver();
        qorvel::sqllib::qvSQLDriverManager::loadDriver(qorvel::sqllib::fb::FIREBIRD_DRIVER_CLASS);
        return FbDatabase{"jdbc:firebirdsql://" + v["NV_FB_HOST"] + ":" + v["NV_FB_PORT"] + "/" +
                              v["NV_FB_REMOTE_DB"],
                          v["NV_FB_USER"], v["NV_FB_PASSWORD"], v};
    }();
    return db;
}

}  // namespace norvane::testsupport
