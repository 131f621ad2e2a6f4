#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crng/CrngKS.h"
#include "ks/SqliteDb.h"

namespace norvane::crng {

// A key store on an SQLite file (tables key (id, key), cfg and msg; user_version 1). Keys are
// stored in their saved form; the database keeps the rollback journal.
class SQLLiteKS : public CrngKS {
public:
    static constexpr const char* kFileName = "ks";

    // Opens the store on "ks" in the working directory and registers it, once per process;
    // later calls do nothing. Opening fails with ks::FatalError (then nothing is registered).
    static void registerStore();

    // The key record stored under the id; nullptr on a database error. No row, or bytes that are
    // no key record, fail with the record parser's BadKey.
    std::shared_ptr<Crng25519::Key> getKey(int64_t id) override;
    // The stored bytes; std::nullopt when no row has the id or on a database error (reported on
    // standard error).
    std::optional<std::vector<uint8_t>> getKeyData(int64_t id) override;
    // Always nullptr.
    std::shared_ptr<Crng25519::Key> getMyKey() override;
    // Stores the key's saved form under the id; a database error (an id already stored among
    // them) is raised as std::runtime_error with the SqliteError nested.
    void putKey(Crng25519::Key& key, int64_t id) override;

    static constexpr const char* kCreateKey =
        "CREATE TABLE key ( id bigint PRIMARY KEY NOT NULL, key blob );";
    // cfg, msg and the version as in the identity file.

private:
    explicit SQLLiteKS(const std::string& path);

    std::unique_ptr<ks::SqliteDb> db;
};

}  // namespace norvane::crng
