/*
 * Checks how the client configuration travels between its in-memory object and the rows of an
 * SQLite identity file. A test typically fills a configuration, saves it, then reads the raw rows
 * or opens the file a second time to see what a later run would load. The sign-up state steers
 * both directions: details of a sign-up in progress are stored until completion, then give way to
 * the identity. Failures are provoked by a store that throws, a trigger that refuses an insert,
 * and a child process killed at successive file changes. Malformed values, typed accessors and the
 * state enum are covered as well.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "ProtocolTestSupport.h"
#include "client/ConnConfig.h"
#include "client/SQLLiteDataProvider.h"
#include "client/SignupState.h"
#include "ks/SqliteDb.h"
#include "support/TempDir.h"

namespace norvane::client {
namespace {

using Bytes = std::vector<uint8_t>;

// A real identity file in a fresh temporary directory.
class ConnConfigTest : public ::testing::Test {
protected:
    ConnConfigTest()
        : store(std::make_shared<SQLLiteDataProvider>((dir / "identity.db").string())) {}
    // Reads the stored text directly, past the decoding done by ConnConfig, so a test can check
    // the file format itself. An empty optional means the row is absent, which is different from a
    // row holding empty text.
    std::optional<std::string> entry(const std::string& key) { return store->configLoad(key); }
    // A second view of the same file, as the next run opens it.
    ConnConfig reopened() {
        return ConnConfig(std::make_shared<SQLLiteDataProvider>((dir / "identity.db").string()));
    }

    // The order of these three members matters: dir is taken from tmp, and the constructor builds
    // store from dir. Destruction runs the other way, so the fixture lets go of its store before
    // tmp is destroyed.
    const norvane::testsupport::TempDir tmp;
    const std::filesystem::path dir = tmp.path();
    std::shared_ptr<SQLLiteDataProvider> store;
};

TEST_F(ConnConfigTest, EmptyStoreGivesANewIdentity) {
    ConnConfig c(store);
    EXPECT_TRUE(c.configLoaded);
    EXPECT_EQ(c.signupState, SignupState::NOT_STARTED);
    // With no row to read, both response codes take the default 65535, which keeps "no answer yet"
    // distinct from the code 0 that the next test stores with the message "OK".
    EXPECT_EQ(c.signup.signupReqRespCode, 65535);
    EXPECT_EQ(c.signup.signupConfirmReqRespCode, 65535);
    EXPECT_FALSE(c.type || c.phoneNum || c.email || c.language || c.subcertid || c.mycert);
    EXPECT_FALSE(c.signup.cookie || c.signup.key || c.signup.certInfo || c.signup.email);
    EXPECT_EQ(c.key, nullptr);
}

TEST_F(ConnConfigTest, SignupInProgressSurvivesAReopen) {
    {
        ConnConfig c(store);
        c.type = "api";
        c.signupState = SignupState::STARTED;
        c.signup.signupReqRespCode = 0;
        c.signup.signupReqRespMsg = "OK";
        c.signup.cookie = Bytes{0, 1, 2, 0xff};
        c.signup.key = Bytes(64, 0x42);
        // Present but empty, unlike the phone number, which is left unset. The two must stay
        // distinguishable: this one becomes a row with empty text, the other gets no row.
        c.signup.certInfo = Bytes{};
        c.signup.email = "ops@example.com";
        c.signup.language = "en-US";
        c.signup.authCode = "123456";
        c.save();
    }
    EXPECT_EQ(entry("state"), "20");
    // Byte fields are stored as base64: 00 01 02 ff is split into the 6-bit groups 0, 0, 4, 2, 63,
    // 48, giving "AAEC/w" and two padding signs.
    EXPECT_EQ(entry("s.cookie"), "AAEC/w==");
    EXPECT_EQ(entry("s.certInfo"), "");
    EXPECT_EQ(entry("s.signupConfirmReqRespCode"), "65535");  // as loaded from the empty file
    EXPECT_FALSE(entry("s.phoneNum"));
    ConnConfig back = reopened();
    EXPECT_EQ(back.signupState, SignupState::STARTED);
    EXPECT_EQ(back.type, "api");
    EXPECT_EQ(back.signup.signupReqRespCode, 0);
    EXPECT_EQ(back.signup.signupReqRespMsg, "OK");
    EXPECT_EQ(back.signup.cookie, (Bytes{0, 1, 2, 0xff}));
    EXPECT_EQ(back.signup.key, Bytes(64, 0x42));
    // The comparison with an empty vector also proves presence, because an empty optional would
    // not be equal to it.
    EXPECT_EQ(back.signup.certInfo, Bytes{});
    EXPECT_EQ(back.signup.email, "ops@example.com");
    EXPECT_FALSE(back.signup.authCode);  // never stored
}

TEST_F(ConnConfigTest, CompletedSignupDropsItsDetailsAndKeepsTheIdentity) {
    testsupport::Certifier certifier;
    auto identity = certifier.issue(0x33, 4321, 1);
    // Plants a leftover sign-up detail next to the completed state (99), so the test can tell
    // apart two effects: the load ignores the detail, and the later save removes its row.
    store->configSave("s.cookie", "AAEC");
    store->configSave("state", "99");
    {
        ConnConfig c(store);
        EXPECT_FALSE(c.signup.cookie);  // not read once completed
        c.subcertid = crng::SubCertId(identity.subId);
        c.mycert = identity.privateRecord;
        c.email = "ops@example.com";
        c.save();
    }
    for (const char* k : {"s.signupReqRespCode", "s.signupReqRespMsg", "s.signupConfirmReqRespCode",
                          "s.signupConfirmReqRespMsg", "s.cookie", "s.key", "s.certInfo",
                          "s.phoneNum", "s.email", "s.language"})
        EXPECT_FALSE(store->configExists(k)) << k;
    EXPECT_EQ(entry("state"), "99");
    EXPECT_EQ(entry("subid"), std::to_string(identity.subId));
    ConnConfig back = reopened();
    ASSERT_NE(back.key, nullptr);
    EXPECT_EQ(back.key->getSubId(), identity.subId);
    EXPECT_EQ(back.mycert, identity.privateRecord);
    EXPECT_EQ(back.subcertid->raw, identity.subId);

    // An unset optional must delete its row on save. If the row were merely skipped, the old
    // address would come back at the next load.
    back.email.reset();
    back.save();
    EXPECT_FALSE(store->configExists("email"));
}

// An identity file whose write of one key fails, as a full disk would.
class FailingStore : public SQLLiteDataProvider {
public:
    FailingStore(const std::string& path, std::string failing)
        : SQLLiteDataProvider(path), failing_(std::move(failing)) {}
    void configSave(const std::string& key, const std::string& value) override {
        // Only the chosen key fails; the other writes go through to the real file. The failure
        // therefore strikes in the middle of a save, after whatever was written before that key.
        if (key == failing_)
            throw std::runtime_error("SQL");
        SQLLiteDataProvider::configSave(key, value);
    }

private:
    std::string failing_;
};

TEST_F(ConnConfigTest, FailedCompletingSaveKeepsTheSignupKeyMaterial) {
    testsupport::Certifier certifier;
    auto identity = certifier.issue(0x33, 4321, 1);
    {
        ConnConfig c(store);
        c.type = "api";
        c.signupState = SignupState::STARTED;
        c.signup.key = Bytes(64, 0x42);
        c.save();
    }
    // Two failure points are tried in turn on the same file: the certificate record and the state.
    // The second round starts from what the first failed save left behind, so it also depends on
    // that save having kept the sign-up intact.
    for (const char* failing : {"mycert", "state"}) {
        ConnConfig c(std::make_shared<FailingStore>((dir / "identity.db").string(), failing));
        c.subcertid = crng::SubCertId(identity.subId);
        c.mycert = identity.privateRecord;
        c.signupState = SignupState::COMPLETED;
        EXPECT_THROW(c.save(), std::runtime_error) << failing;
        // Judged through a second store, since the object whose save threw still holds the
        // completed values in memory. The file must still say STARTED and keep the sign-up key, or
        // an interrupted completion would lose the key material.
        ConnConfig back = reopened();
        EXPECT_EQ(back.signupState, SignupState::STARTED) << failing;
        EXPECT_EQ(back.signup.key, Bytes(64, 0x42)) << failing;
    }
}

// The default file system of SQLite, killing the process (SIGKILL) right before its n-th step
// that changes a file: a write, a truncation, a sync or a removal (the commit of a rollback
// journal is the journal's removal).
class KillingFileSystem {
public:
    // Must run before the database is opened, because SQLite chooses the file system at open time,
    // and once per process: a second call would find this wrapper as the default and forward to
    // itself. With steps = 3, two changes reach the disk and the process dies before the third.
    static void install(int steps) {
        stepsLeft() = steps;
        real() = sqlite3_vfs_find(nullptr);
        // Static because SQLite keeps the pointer after registration. Starting from a copy of the
        // default file system leaves the entries that are not replaced below as they were.
        static sqlite3_vfs vfs;
        vfs = *real();
        vfs.zName = "killing";
        // SQLite allocates this many bytes for each open file. The sum leaves room for the wrapper
        // and, directly behind it, the file object of the real file system.
        vfs.szOsFile = static_cast<int>(sizeof(File)) + real()->szOsFile;
        vfs.xOpen = open;
        vfs.xDelete = [](sqlite3_vfs*, const char* name, int syncDir) {
            step();
            return real()->xDelete(real(), name, syncDir);
        };
        // The final 1 makes this the default file system, so code that opens a database without
        // naming one goes through it.
        sqlite3_vfs_register(&vfs, 1);
    }

private:
    struct File {
        // Must stay the first member: SQLite passes around a pointer to this base, and the casts
        // below turn the same address back into a File.
        sqlite3_file base;
        sqlite3_file* real;
    };
    static int& stepsLeft() {
        static int n = 0;
        return n;
    }
    static sqlite3_vfs*& real() {
        static sqlite3_vfs* v = nullptr;
        return v;
    }
    static void step() {
        // Compares with exactly zero, so a run that needs fewer steps than it was given is never
        // killed. SIGKILL cannot be caught, so no destructor or rollback runs and the files stay
        // as they are at that moment.
        if (--stepsLeft() == 0)
            ::raise(SIGKILL);
    }
    static sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        auto* f = reinterpret_cast<File*>(file);
        // The real file object lives in the extra bytes requested in install, right after this
        // wrapper, so there is no separate allocation to release.
        f->real = reinterpret_cast<sqlite3_file*>(f + 1);
        const int rc = real()->xOpen(real(), name, f->real, flags, outFlags);
        // SQLite calls xClose even after a failed open if pMethods is set. Mirroring the real
        // file's null pointer keeps it from closing something that was never opened.
        f->base.pMethods = f->real->pMethods ? &methods() : nullptr;
        return rc;
    }
    static const sqlite3_io_methods& methods() {
        // Interface version 1 ends at xDeviceCharacteristics, so the six entries for shared memory
        // and memory mapping can stay null. Changes made through a mapping would also bypass the
        // step counter.
        static const sqlite3_io_methods m = {
            1,
            [](sqlite3_file* f) {
                const int rc = inner(f)->pMethods->xClose(inner(f));
                f->pMethods = nullptr;
                return rc;
            },
            [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
                return inner(f)->pMethods->xRead(inner(f), b, n, o);
            },
            [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
                // The step is counted before forwarding, here as in truncate, sync and delete, so
                // the change at which the process dies has not happened.
                step();
                return inner(f)->pMethods->xWrite(inner(f), b, n, o);
            },
            [](sqlite3_file* f, sqlite3_int64 size) {
                step();
                return inner(f)->pMethods->xTruncate(inner(f), size);
            },
            [](sqlite3_file* f, int flags) {
                step();
                return inner(f)->pMethods->xSync(inner(f), flags);
            },
            [](sqlite3_file* f, sqlite3_int64* size) {
                return inner(f)->pMethods->xFileSize(inner(f), size);
            },
            [](sqlite3_file* f, int lock) { return inner(f)->pMethods->xLock(inner(f), lock); },
            [](sqlite3_file* f, int lock) { return inner(f)->pMethods->xUnlock(inner(f), lock); },
            [](sqlite3_file* f, int* out) {
                return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
            },
            [](sqlite3_file* f, int op, void* arg) {
                return inner(f)->pMethods->xFileControl(inner(f), op, arg);
            },
            [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); },
            [](sqlite3_file* f) { return inner(f)->pMethods->xDeviceCharacteristics(inner(f)); },
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
        };
        return m;
    }
};

// Every row of the file, as text.
std::string fileRows(const std::string& path) {
    // SQLite rolls back the hot journal of a killed writer when the database is next read, so the
    // rows collected here are what the next run of the client would find, not the raw bytes on
    // disk.
    ks::SqliteDb db(path);
    std::string rows;
    // The fixed order makes two snapshots comparable as plain strings, whatever the order of
    // insertion. A row looks like "state=20"; a null value is written as the word null.
    ks::SqliteDb::Statement config(db, "SELECT key, val FROM cfg ORDER BY key");
    while (config.step())
        rows +=
            config.columnText(0).value_or("") + "=" + config.columnText(1).value_or("null") + "\n";
    // The key column is binary, so it is turned into hex digits. An id 77 with the key bytes 0a 1b
    // and no phone number gives "77|0A1B|null".
    ks::SqliteDb::Statement keys(db, "SELECT id, hex(key), phoneNum FROM key ORDER BY id");
    while (keys.step())
        rows += std::to_string(keys.columnInt64(0)) + "|" + keys.columnText(1).value_or("") + "|" +
                keys.columnText(2).value_or("null") + "\n";
    return rows;
}

// A process killed at any step of writing the completed sign-up leaves the file as the sign-up
// left it, or with the whole identity: never contact data and an id without the certificate.
TEST_F(ConnConfigTest, CompletionKilledAtAnyWriteLeavesTheSignupOrTheWholeIdentity) {
    testsupport::Certifier certifier;
    auto identity = certifier.issue(0x33, 4321, 1);
    {
        ConnConfig c(store);
        c.type = "api";
        c.signupState = SignupState::STARTED;
        c.signup.signupReqRespCode = 0;
        c.signup.cookie = Bytes{1, 2, 3};
        c.signup.key = Bytes(64, 0x42);
        c.signup.email = "ops@example.com";
        c.save();
    }
    // Drops the parent's last handle on the file before it is copied and before the fork. An
    // SQLite connection must not be carried into a child process.
    store.reset();
    const std::string signedUp = (dir / "identity.db").string();
    const std::string before = fileRows(signedUp);
    const std::string file = (dir / "run.db").string();

    std::optional<std::string> completed;
    std::vector<std::pair<int, std::string>> changedByKilledRuns;
    int steps = 1;
    // Each round lets the child get one step further, until a child finishes on its own. If the
    // completion takes 8 steps, rounds 1 to 8 are killed and round 9 exits. The bound of 1000
    // keeps a completion that never finishes from looping forever; completed then stays empty and
    // the check after the loop fails.
    for (; steps < 1000; ++steps) {
        // Each round starts again from the file with the sign-up in progress; otherwise a child
        // could meet the half-done or finished work of the one before it.
        std::filesystem::copy_file(signedUp, file,
                                   std::filesystem::copy_options::overwrite_existing);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only the store and SQLite run in the child: no thread of the test is copied.
            KillingFileSystem::install(steps);
            ConnConfig c(std::make_shared<SQLLiteDataProvider>(file));
            c.completeSignup(crng::SubCertId(identity.subId), identity.key);
            // Leaves at once, without destructors, exit handlers or a return into the test loop,
            // which belongs to the parent alone.
            std::_Exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string rows = fileRows(file);
        // A normal exit means the counter never reached zero, so this file shows the full result,
        // the yardstick for the killed runs that changed something.
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            completed = rows;
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // Runs that left the old rows are fine as they are. The others are kept for later, because
        // the finished result to compare them with is not known yet.
        if (rows != before)
            changedByKilledRuns.emplace_back(steps, rows);
    }
    ASSERT_TRUE(completed) << "the completion never finished";
    // Only a kill after the commit (the journal's removal) may find the file changed.
    for (const auto& [step, rows] : changedByKilledRuns)
        EXPECT_EQ(rows, *completed) << "killed at step " << step;
    EXPECT_NE(*completed, before);
    ConnConfig back(std::make_shared<SQLLiteDataProvider>(file));
    EXPECT_EQ(back.signupState, SignupState::COMPLETED);
    // The address was set in the sign-up details only, so finding it here shows that completion
    // moved it over to the identity.
    EXPECT_EQ(back.email, "ops@example.com");
    EXPECT_EQ(back.subcertid->raw, identity.subId);
    ASSERT_NE(back.key, nullptr);
    EXPECT_EQ(back.key->getSubId(), identity.subId);
    EXPECT_FALSE(back.signup.key);
    EXPECT_EQ(SQLLiteDataProvider(file).rawCertLoad(crng::SubCertId(identity.subId)),
              identity.privateRecord);
    // The last round is the one that was not killed, so a value above 2 means at least two
    // interrupted runs. A lower one would suggest that the counting file system was not in use.
    EXPECT_GT(steps, 2);  // the write took steps that could be interrupted
}

// A completion that the file refuses half-way leaves the file and the configuration in memory as
// the sign-up left them.
TEST_F(ConnConfigTest, RefusedCompletionLeavesTheSignupInTheFileAndInMemory) {
    testsupport::Certifier certifier;
    auto identity = certifier.issue(0x33, 4321, 1);
    ConnConfig c(store);
    c.type = "api";
    c.signupState = SignupState::STARTED;
    c.signup.key = Bytes(64, 0x42);
    c.signup.email = "ops@example.com";
    c.save();
    const std::string path = (dir / "identity.db").string();
    const std::string before = fileRows(path);
    // The trigger is part of the file's schema, so it also applies to the connection that store
    // already holds open. It rejects just the insert of the certificate record. It does not show
    // up in fileRows, which reads table rows only.
    ks::SqliteDb(path).execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON cfg WHEN NEW.key = 'mycert' "
        "BEGIN SELECT RAISE(ABORT, 'full'); END");
    EXPECT_THROW(c.completeSignup(crng::SubCertId(identity.subId), identity.key),
                 std::runtime_error);
    EXPECT_EQ(fileRows(path), before);
    EXPECT_EQ(c.signupState, SignupState::STARTED);
    // The object must not run ahead of the file: had it kept the new id or certificate after the
    // exception, a later save could write a state that was refused here.
    EXPECT_FALSE(c.subcertid || c.mycert || c.email);
    EXPECT_EQ(c.key, nullptr);
    EXPECT_EQ(c.signup.key, Bytes(64, 0x42));
}

TEST_F(ConnConfigTest, UnreadableKeyRecordLeavesKeyEmpty) {
    testsupport::Certifier certifier;
    store->configSave("mycert", "AAECAw==");
    ConnConfig c(store);
    EXPECT_TRUE(c.configLoaded);
    // The four bytes decode well as base64 but do not form a usable key record. The load keeps
    // them and leaves key null instead of throwing, so users of key have to check it.
    EXPECT_EQ(c.mycert, (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(c.key, nullptr);
}

TEST_F(ConnConfigTest, BadStoredValuesFailTheLoad) {
    struct Case {
        const char* key;
        const char* value;
        const char* message;
    } cases[] = {
        {"state", "7", "Invalid SignupState value 7"},
        {"state", "x", "For input string: \"x\""},
        {"s.signupReqRespCode", "12a", "For input string: \"12a\""},
        {"subid", "-5", "SubCertId.raw can't be negative"},
    };
    // The cases fail at different stages: 7 is a number but no known state, "x" is no number,
    // "12a" shows that trailing characters are not ignored, and -5 parses but is out of range for
    // an id.
    for (const auto& c : cases) {
        store->configSave(c.key, c.value);
        try {
            ConnConfig config(store);
            // Reached only when the constructor accepted the bad value.
            ADD_FAILURE() << c.key;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message) << c.key;
        }
        // Removes the bad value so that the next case fails for its own reason and not for this
        // one.
        store->configDelete(c.key);
    }
}

TEST_F(ConnConfigTest, TypedAccessors) {
    ConnConfig c(store);
    // A value equal to the given default is not written; the row would add nothing, since loading
    // with that default returns 5 anyway.
    c.saveInt(5, "n", 5);
    EXPECT_FALSE(store->configExists("n"));
    c.saveInt(5, "n");
    EXPECT_EQ(entry("n"), "5");
    // Needs more than 32 bits, so a detour through int would be noticed.
    c.saveLong(int64_t{1} << 40, "l", 0);
    EXPECT_EQ(c.loadLong("l", 0), int64_t{1} << 40);
    EXPECT_EQ(c.loadInt("missing", -9), -9);
    // The lengths cover the base64 padding cases: nothing, one byte ("AA=="), two bytes that need
    // both special characters ("+/8="), and 100 bytes, whose 136 characters would show up line
    // wrapping.
    for (const Bytes& b : {Bytes{}, Bytes{0}, Bytes{0xfb, 0xff}, Bytes(100, 0xa5)}) {
        c.saveBytes(b, "b");
        EXPECT_EQ(c.loadBytes("b"), b);
    }
    c.saveBytes(std::nullopt, "b");
    EXPECT_FALSE(store->configExists("b"));
    c.saveSubCertId(crng::SubCertId(77), "id");
    EXPECT_EQ(c.loadSubCertId("id")->raw, 77);
    c.saveStr(std::nullopt, "id");
    EXPECT_FALSE(c.loadSubCertId("id"));
}

TEST(SignupStateTest, DecodeAndNames) {
    EXPECT_EQ(signupStateDecode(99), SignupState::COMPLETED);
    EXPECT_EQ(signupStateDecode(101), SignupState::ERROR);
    // An unknown number throws, while an unknown name two lines further gives an empty optional,
    // so callers must handle the two conversions differently.
    EXPECT_THROW(signupStateDecode(0), std::logic_error);
    EXPECT_EQ(signupStateFromString("NEED_AUTHENTICATION"), SignupState::NEED_AUTHENTICATION);
    EXPECT_FALSE(signupStateFromString("DONE"));
    EXPECT_EQ(signupStateValues().front(), SignupState::NOT_STARTED);
    EXPECT_EQ(toInt(SignupState::STARTED), 20);
}

}  // namespace
}  // namespace norvane::client
