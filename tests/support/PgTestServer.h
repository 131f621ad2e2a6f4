// Test helper: the PostgreSQL server of the pg_server fixture (tests/commons/sqllib/pg_server.sh),
// read from the env file it writes (NV_PG_ENV, else $NV_BINARY_DIR/pg_server/pg.env), and a
// private server for cases that stop or restart theirs.
#pragma once

#include "commons/sqllib/qvSQLClient.h"
#include "commons/sqllib/qvSQLConnectionTarget.h"
#include "support/TempDir.h"

#include "support/EnvFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace norvane::testsupport {

struct PgServer {
    std::string host, port, user, password, database, stateDir;

    std::string url() const { return "jdbc:postgresql://" + host + ":" + port + "/" + database; }
    std::shared_ptr<qorvel::sqllib::qvSQLConnectionTarget> target(const std::string& name) const {
        return qorvel::sqllib::qvSQLConnectionTarget::create(
            name, url(), user, password, &qorvel::sqllib::qvDatabaseType::Postgres);
    }
    std::unique_ptr<qorvel::sqllib::qvSQLRawConnection> open() const {
        return qorvel::sqllib::qvSQLDriverManager::openConnection(url(), user, password);
    }

    static std::optional<PgServer> fromEnvFile(const std::string& path) {
        std::optional<std::map<std::string, std::string>> env =
            norvane::testsupport::readEnvFile(path);
        if (!env)
            return std::nullopt;
        auto& v = *env;
        PgServer s{v["NV_PG_HOST"],     v["NV_PG_PORT"],
                   v["NV_PG_USER"],     v["NV_PG_PASSWORD"],
                   v["NV_PG_DATABASE"], std::filesystem::path(path).parent_path()};
        return s;
    }
};

inline std::string pgServerScript() {
    const char* src = std::getenv("NV_SOURCE_DIR");
    return std::string(src ? src : NV_SOURCE_DIR) + "/tests/commons/sqllib/pg_server.sh";
}

// The fixture's server; the test fails when the fixture has not run.
inline const PgServer& fixtureServer() {
    static const std::optional<PgServer> server = [] {
        const char* env = std::getenv("NV_PG_ENV");
        const char* bin = std::getenv("NV_BINARY_DIR");
        std::string path = env ? env : std::string(bin ? bin : NV_BINARY_DIR) + "/pg_server/pg.env";
        return PgServer::fromEnvFile(path);
    }();
    if (!server)
        throw std::runtime_error(
            "No PostgreSQL server: run the test through ctest (fixture "
            "pg_server)");
    return *server;
}

// A server of the test's own, stopped and removed at the end.
class PrivatePgServer {
public:
    PrivatePgServer() {
        run("start");
        gServer = *PgServer::fromEnvFile(gState + "/pg.env");
    }
    ~PrivatePgServer() { run("stop"); }
    const PgServer& server() const { return gServer; }
    // restart, halt or resume
    void run(const std::string& command) {
        std::string cmd = pgServerScript() + " " + command + " " + gState + " >/dev/null";
        if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("pg_server.sh " + command + " failed");
    }

private:
    const norvane::testsupport::TempDir gStateDir{"nv-pgstate"};
    const std::string gState = gStateDir.path().string();
    PgServer gServer;
};

}  // namespace norvane::testsupport
