/*
 * Keeps key records in one SQLite table, addressed by a 64-bit id. registerStore opens the
 * database and hands the store to CrngKS; after that, putKey writes the exported form and getKey
 * parses it back into a key. Reads turn database errors into an empty answer, whereas writes
 * throw.
 */
#include "crng/SQLLiteKS.h"
#include "commons/qvThreadSafety.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "commons/qvLifetime.h"
#include "crng/CrngSavedKey.h"
#include "ks/IdentitySchema.h"

namespace norvane::crng {

namespace {

constexpr const char* kSelectKey = "SELECT key FROM key WHERE id = ?";
// A plain INSERT, so a stored key is never overwritten: a repeated id violates the primary key and
// fails.
constexpr const char* kInsertKey = "INSERT INTO key (id,key) VALUES(?,?)";

qorvel::commons::qvMutex gClassLock;
bool registered QV_GUARDED_BY(gClassLock) = false;

}  // namespace

void SQLLiteKS::registerStore() {
    // Held while the database opens, so a concurrent caller waits and then finds the store
    // registered.
    qorvel::commons::qvLockGuard g(gClassLock);
    if (registered)
        return;
    std::shared_ptr<CrngKS> store(new SQLLiteKS(kFileName));
    CrngKS::registerKS(std::move(store));
    // Set last, so that a failed opening leaves it false and a later call can try again.
    registered = true;
}

SQLLiteKS::SQLLiteKS(const std::string& path) {
    static constexpr const char* kSchema[] = {kCreateKey, ks::schema::kCreateCfg,
                                              ks::schema::kCreateMsg, ks::schema::kSetVersion};
    db = ks::SqliteDb::openStore(path, kSchema);
}

std::shared_ptr<Crng25519::Key> SQLLiteKS::getKey(int64_t id) {
    std::optional<std::vector<uint8_t>> bytes;
    try {
        ks::SqliteDb::Statement st(*db, kSelectKey);
        st.bind(1, id);
        if (st.step())
            bytes = st.columnBlob(0);
    } catch (const ks::SqliteError&) {
        return nullptr;
    }
    // No row gives the parser no bytes: it fails like a malformed record.
    static const std::vector<uint8_t> kNone;
    // Parsing happens outside the try block, so a bad record throws to the caller while a database
    // error has already returned null.
    return std::make_shared<Crng25519::Key>(std::span<const uint8_t>(bytes ? *bytes : kNone));
}

std::optional<std::vector<uint8_t>> SQLLiteKS::getKeyData(int64_t id) {
    try {
        ks::SqliteDb::Statement st(*db, kSelectKey);
        st.bind(1, id);
        if (!st.step())
            return std::nullopt;
        return st.columnBlob(0);
    } catch (const ks::SqliteError& e) {
        std::fprintf(stderr, "norvane::ks::SqliteError: %s\n", e.what());
        return std::nullopt;
    }
}

std::shared_ptr<Crng25519::Key> SQLLiteKS::getMyKey() {
    return nullptr;
}

void SQLLiteKS::putKey(Crng25519::Key& key, int64_t id) {
    // Exported before the try block, so a key without a saved form fails with its own
    // CryptoException and nothing is written. The certifier part is not stored.
    const std::vector<uint8_t> saved = CrngSavedKey::exportSaved(key);
    try {
        ks::SqliteDb::Statement(*db, kInsertKey)
            .bind(1, id)
            .bind(2, std::span<const uint8_t>(saved))
            .run();
    } catch (const ks::SqliteError& e) {
        std::throw_with_nested(std::runtime_error(e.what()));
    }
}

}  // namespace norvane::crng
