#include "crng/CrngKS.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crng/BadKey.h"
#include "crng/CrngPkt.h"
#include "crng/CrngSavedKey.h"
#include "crng/CrngStore.h"
#include "crng/SQLLiteKS.h"
#include "support/KsTestDir.h"

namespace norvane::crng {
namespace {

using Bytes = std::vector<uint8_t>;

class OtherStore : public CrngKS {
public:
    std::shared_ptr<Crng25519::Key> getKey(int64_t) override { return nullptr; }
    std::optional<Bytes> getKeyData(int64_t) override { return std::nullopt; }
    std::shared_ptr<Crng25519::Key> getMyKey() override { return nullptr; }
    void putKey(Crng25519::Key&, int64_t) override {}
};

template <class F>
std::string runtimeMessage(F f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no failure>";
}

// The whole life of the process-wide store, in order: registration happens once per process.
TEST(CrngKS, RegistersOnceAndStoresSavedForms) {
    testsupport::TempDir dir;
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.file(""));

    auto recipient = CrngSavedKey::generate({}, nullptr);
    EXPECT_EQ(runtimeMessage([] { CrngKS::getKS(); }), "Key store not registered");
    EXPECT_EQ(runtimeMessage([&] { CrngPkt(Bytes{1}, Bytes{2}, *recipient, 3); }),
              "Key store not registered");

    SQLLiteKS::registerStore();
    std::shared_ptr<CrngKS> store = CrngKS::getKS();
    ASSERT_TRUE(store);
    SQLLiteKS::registerStore();  // nothing happens
    EXPECT_EQ(CrngKS::getKS(), store);
    EXPECT_EQ(runtimeMessage([] { CrngKS::registerKS(std::make_shared<OtherStore>()); }),
              "Key store already registered");
    EXPECT_EQ(CrngKS::getKS(), store);

    struct stat st {};
    ASSERT_EQ(::stat("ks", &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    if (testsupport::hasShell()) {
        EXPECT_EQ(testsupport::sqliteShell(
                      "ks", "SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid;"),
                  "CREATE TABLE key ( id bigint PRIMARY KEY NOT NULL, key blob )\n"
                  "CREATE TABLE cfg ( key text PRIMARY KEY NOT NULL, val text )\n"
                  "CREATE TABLE msg ( fromid bigint, toid bigint, msgseq bigint, msg bytea)\n");
        EXPECT_EQ(testsupport::sqliteShell("ks", "pragma user_version;"), "1\n");
    }

    // Keys go in as their saved form; an id is stored once.
    auto key = CrngSavedKey::generate(Bytes{'i'}, nullptr);
    store->putKey(*key, 5);
    EXPECT_EQ(store->getKeyData(5), CrngSavedKey::exportSaved(*key));
    EXPECT_EQ(store->getKeyData(6), std::nullopt);
    EXPECT_THROW(store->putKey(*key, 5), std::runtime_error);
    // getKey reads with the key record parser: neither a missing row nor a saved form is a
    // key record.
    EXPECT_THROW(store->getKey(6), BadKey);
    EXPECT_THROW(store->getKey(5), BadKey);
    EXPECT_EQ(store->getMyKey(), nullptr);

    EXPECT_EQ(CrngStore(nullptr).getKey(*key->id), nullptr);

    // The store has no own key, so no packet can be built.
    EXPECT_EQ(runtimeMessage([&] { CrngPkt(Bytes{1}, Bytes{2}, *recipient, 3); }),
              "Key store has no own key");

    std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace norvane::crng
