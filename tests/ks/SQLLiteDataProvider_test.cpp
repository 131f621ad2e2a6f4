/*
 * Exercises the SQLite-backed store of configuration values, a counter, certificates and messages,
 * each test on a fresh file in its own temporary directory. Results are checked through the
 * provider and often also from outside it, with the sqlite3 shell, a second connection or the
 * change counter in the file header, which shows how many commits a call made. The certificate
 * tests run two stores side by side and compare their rows, so a combined operation must equal its
 * separate steps. Failures are checked by exception, nested cause and log lines together.
 */
#include "client/SQLLiteDataProvider.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "crng/SubCertId.h"
#include "log2/Log.h"
#include "support/KsTestDir.h"
#include "support/LogCapture.h"

namespace norvane::ks {
namespace {

using client::DataProvider;
using client::SQLLiteDataProvider;
using crng::SubCertId;
using log2::Log;
using ::testing::HasSubstr;
using testsupport::LogCapture;
using testsupport::sqliteShell;
using testsupport::TempDir;

using Bytes = std::vector<uint8_t>;

// The count includes the "." and ".." entries and the descriptor opendir itself uses, so it is
// useful just for comparing two calls. Without /proc it is 0 each time.
int openFdCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

// Exposes the plain statement operations.
class OpenProvider : public SQLLiteDataProvider {
public:
    using SQLLiteDataProvider::SQLLiteDataProvider;
    using SQLLiteDataProvider::sqlQuery1Blob;
    using SQLLiteDataProvider::sqlQuery1Int;
};

// Returns the text of the SqliteError nested in e. The markers tell apart an exception without a
// cause and one whose cause has another type.
std::string nestedMessage(const std::exception& e) {
    try {
        std::rethrow_if_nested(e);
    } catch (const SqliteError& cause) {
        return cause.what();
    } catch (...) {
        return "<other cause>";
    }
    return "<no cause>";
}

class ProviderTest : public ::testing::Test {
protected:
    // Declared before path, whose initialiser uses it; members are initialised in declaration
    // order.
    TempDir dir;
    std::string path = dir.file("identity.db");
};

// ---- opening and schema

TEST_F(ProviderTest, NewFileHasSchemaVersionAndPrivateMode) {
    if (!testsupport::hasShell())
        GTEST_SKIP() << "sqlite3 shell not installed";
    mode_t old = ::umask(0);  // the mode must not depend on the caller's umask
    { SQLLiteDataProvider p(path); }
    ::umask(old);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // With the umask at 0 nothing strips permission bits, so 0600 has to come from the provider.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(
        sqliteShell(path, "SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid;"),
        "CREATE TABLE key ( id bigint PRIMARY KEY NOT NULL, phoneNum text, key blob )\n"
        "CREATE TABLE cfg ( key text PRIMARY KEY NOT NULL, val text )\n"
        "CREATE TABLE msg ( fromid bigint, toid bigint, msgseq bigint, msg bytea)\n");
    EXPECT_EQ(sqliteShell(path, "pragma user_version;"), "1\n");
}

TEST_F(ProviderTest, KeepsTheRollbackJournal) {
    OpenProvider p(path);
    auto mode = p.sqlQuery1Blob("PRAGMA journal_mode");
    ASSERT_TRUE(mode);
    EXPECT_EQ(std::string(mode->begin(), mode->end()), "delete");
}

TEST_F(ProviderTest, ReopeningKeepsRowsAndCreatesNothing) {
    {
        SQLLiteDataProvider p(path);
        p.configSave("email", "a@b.c");
        p.rawCertSave(SubCertId(7), Bytes{1, 2, 3}, std::string("555"));
    }
    SQLLiteDataProvider p(path);  // a CREATE would fail: the tables exist
    EXPECT_EQ(p.configLoad("email"), "a@b.c");
    EXPECT_EQ(p.rawCertLoad(SubCertId(7)), (Bytes{1, 2, 3}));
    EXPECT_EQ(p.rawCertLoad(std::string("555")), (Bytes{1, 2, 3}));
}

TEST_F(ProviderTest, FailedSchemaStepRollsBackAndCloses) {
    if (!testsupport::hasShell())
        GTEST_SKIP() << "sqlite3 shell not installed";
    // The file gets a table named key but keeps user_version 0, so the provider treats it as new
    // and its own CREATE fails.
    sqliteShell(path, "CREATE TABLE key (x int);");
    // Taken before the failing open; an equal count afterwards shows that the constructor closed
    // its connection although no destructor ran.
    const int fds = openFdCount();
    try {
        SQLLiteDataProvider p(path);
        FAIL() << "opened a file whose tables clash";
    } catch (const FatalError& e) {
        EXPECT_THAT(e.what(), HasSubstr("already exists"));
        EXPECT_THAT(nestedMessage(e), HasSubstr("already exists"));
    }
    EXPECT_EQ(openFdCount(), fds);
    // Nothing of the transaction stayed: no cfg table, the version is still 0, not locked.
    EXPECT_EQ(sqliteShell(path, "SELECT name FROM sqlite_master;"), "key\n");
    EXPECT_EQ(sqliteShell(path, "pragma user_version;"), "0\n");
}

TEST_F(ProviderTest, MissingDirectoryOrForeignFileIsFatal) {
    EXPECT_THROW(SQLLiteDataProvider(dir.file("no/such/dir/identity.db")), FatalError);
    { std::ofstream(path) << "this is not a database, just some text that is long enough......."; }
    // The text is not an SQLite header, so the file is refused instead of being overwritten with a
    // new schema.
    EXPECT_THROW(SQLLiteDataProvider{path}, FatalError);
}

TEST_F(ProviderTest, DestroyingClosesTheConnection) {
    { SQLLiteDataProvider warm(path); }
    // Counted after one complete open and close, so descriptors that stay open once per process
    // are not mistaken for a leak.
    const int fds = openFdCount();
    {
        SQLLiteDataProvider p(path);
        p.configSave("k", "v");
        EXPECT_GT(openFdCount(), fds);
    }
    EXPECT_EQ(openFdCount(), fds);
}

// ---- configuration values and counter

TEST_F(ProviderTest, ConfigValues) {
    SQLLiteDataProvider p(path);
    EXPECT_EQ(p.configLoad("never"), std::nullopt);
    EXPECT_FALSE(p.configExists("never"));
    // Deleting a key that was not stored is not an error.
    EXPECT_NO_THROW(p.configDelete("never"));

    p.configSave("state", "20");
    p.configSave("state", "99");
    EXPECT_TRUE(p.configExists("state"));
    EXPECT_EQ(p.configLoad("state"), "99");
    p.configSave("empty", "");
    EXPECT_EQ(p.configLoad("empty"), "");  // empty is not absent

    p.configDelete("state");
    EXPECT_FALSE(p.configExists("state"));
    EXPECT_EQ(p.configLoad("state"), std::nullopt);
}

TEST_F(ProviderTest, ValuesAreBoundNotPasted) {
    SQLLiteDataProvider p(path);
    // If this text were pasted into the statement, its quote would close the literal and the rest
    // would run as SQL.
    const std::string evil = "x'); DROP TABLE cfg; --";
    p.configSave(evil, evil);
    EXPECT_EQ(p.configLoad(evil), evil);
    p.rawCertSave(SubCertId(1), Bytes{9}, evil);
    EXPECT_TRUE(p.certExists(evil));
}

TEST_F(ProviderTest, CounterStartsAtOneAndIsStoredAsText) {
    {
        SQLLiteDataProvider p(path);
        EXPECT_EQ(p.counter(), 1);
        EXPECT_EQ(p.counter(), 2);
        EXPECT_EQ(p.configLoad("_cnt"), "2");
    }
    // A new object on the same file continues with 3, so the count lives in the file and not in
    // the object.
    SQLLiteDataProvider again(path);
    EXPECT_EQ(again.counter(), 3);
    if (testsupport::hasShell()) {
        EXPECT_EQ(sqliteShell(path, "SELECT val, typeof(val) FROM cfg WHERE key = '_cnt';"),
                  "3|text\n");
    }
}

TEST_F(ProviderTest, CounterParsesSignedDecimalText) {
    // Each text is stored as the current count and then stepped once: "41" gives 42 and "-3" gives
    // -2. 9223372036854775806 can still step to the largest 64-bit value, while
    // 9223372036854775808 does not fit and fails to parse, as do blanks, a lone sign and empty
    // text.
    struct Case {
        const char* stored;
        std::optional<int64_t> next;  // nullopt: the parse fails
    } cases[] = {
        {"41", 42},
        {"+5", 6},
        {"-3", -2},
        {"0", 1},
        {"9223372036854775806", INT64_MAX},
        {"abc", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"9223372036854775808", std::nullopt},
    };
    SQLLiteDataProvider p(path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        p.configSave("_cnt", c.stored);
        if (c.next) {
            EXPECT_EQ(p.counter(), *c.next);
            EXPECT_EQ(p.configLoad("_cnt"), std::to_string(*c.next));
        } else {
            try {
                p.counter();
                ADD_FAILURE() << "parsed";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(e.what(), "For input string: \"" + std::string(c.stored) + "\"");
            }
            EXPECT_EQ(p.configLoad("_cnt"), c.stored);  // rolled back, nothing written
        }
    }
}

// Runs a probe when the provider syncs its directory after a counter step.
class SyncProbeProvider : public SQLLiteDataProvider {
public:
    using SQLLiteDataProvider::SQLLiteDataProvider;
    // Must be set before the first counter step, because calling an empty std::function throws
    // bad_function_call.
    std::function<void()> probe;

protected:
    // The probe runs before the real sync and sees the state just ahead of it. A probe that throws
    // skips the real sync and plays the part of a failed one.
    void syncDirectory() override {
        probe();
        SQLLiteDataProvider::syncDirectory();
    }
};

// A counter step is committed by removing its journal, and until the directory is synced a power
// loss can bring the journal back and roll the step back. The sync comes after the removal and
// before the step returns, without the object's lock; a failed sync fails the step, whose value
// is never drawn again.
TEST_F(ProviderTest, CounterStepSyncsTheDirectoryAfterItsCommit) {
    SyncProbeProvider p(path);
    int syncs = 0;
    p.probe = [&] {
        ++syncs;
        EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
        // Reads through the same object from another thread. If the counter step still held the
        // object's lock here, this read could not finish and the wait would time out.
        auto other = std::async(std::launch::async, [&] { return p.configLoad("_cnt"); });
        ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // On the first step syncs is 1 and the stored text must be "1", so the new value is
        // already visible before the sync.
        EXPECT_EQ(other.get(), std::to_string(syncs));
    };
    EXPECT_EQ(p.counter(), 1);
    EXPECT_EQ(syncs, 1);

    LogCapture log(Log::ERROR);
    // This step commits value 2 and then fails in the sync, so the caller gets an exception
    // instead of the number.
    p.probe = [] { throw SqliteError(SQLITE_IOERR_DIR_FSYNC, "disk I/O error"); };
    try {
        p.counter();
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "SQL");
        EXPECT_EQ(nestedMessage(e), "disk I/O error");
    }
    EXPECT_THAT(log.all(), HasSubstr("DataProvider/saveConfig SQL ERROR: disk I/O error"));
    p.probe = [] {};
    // The result is 3 and not 2, because the failed step had already been committed and its value
    // is skipped.
    EXPECT_EQ(p.counter(), 3);
}

// Counter values drawn by two processes at once from one new file are all distinct and
// consecutive.
TEST_F(ProviderTest, CounterAcrossTwoProcesses) {
    constexpr int kPerProcess = 250;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t kids[2];
    // The children are forked before this test opens a provider, as an SQLite connection must not
    // be carried across a fork.
    for (int k = 0; k < 2; ++k) {
        kids[k] = ::fork();
        ASSERT_GE(kids[k], 0);
        if (kids[k] == 0) {
            ::close(go[1]);
            // The read blocks until the parent closes its write end and then returns end of file.
            // Each child closes its own copy of that end first, or the end of file would not
            // arrive.
            char c;
            (void)!::read(go[0], &c, 1);  // start together
            int status = 0;
            try {
                SQLLiteDataProvider p(path);  // both may find the file new
                // The stream is destroyed when the try block ends, which writes out its buffer.
                // The later _exit flushes nothing and also skips the fixture's destructor, which
                // would delete the directory the other processes still use.
                std::ofstream out(dir.file("drawn" + std::to_string(k)));
                for (int i = 0; i < kPerProcess; ++i)
                    out << p.counter() << "\n";
            } catch (...) {
                // A nonzero status carries the failure to the parent, since a gtest failure
                // recorded in the child would not reach it.
                status = 3;
            }
            ::_exit(status);
        }
    }
    ::close(go[0]);
    ::close(go[1]);  // releases both
    // Both children must have ended before their files are read, or a list could be incomplete.
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(kid, &status, 0), kid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::vector<int64_t> all;
    for (int k = 0; k < 2; ++k) {
        std::ifstream in(dir.file("drawn" + std::to_string(k)));
        for (int64_t v; in >> v;)
            all.push_back(v);
    }
    // Two processes with 250 draws each give 500 values. After sorting they must be 1 to 500, so a
    // number drawn twice or skipped shows up.
    ASSERT_EQ(all.size(), size_t(2 * kPerProcess));
    std::sort(all.begin(), all.end());
    std::vector<int64_t> expected(all.size());
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(all, expected);
}

// ---- certificates

TEST_F(ProviderTest, CertificatesByIdAndPhone) {
    SQLLiteDataProvider p(path);
    // The id needs more than 32 bits, so a binding or column read that cut it short would miss the
    // row.
    const SubCertId id(0x0400000000812345LL);
    EXPECT_FALSE(p.certExists(id));
    EXPECT_EQ(p.rawCertLoad(id), std::nullopt);
    EXPECT_EQ(p.rawCertLoad(std::string("+15550001")), std::nullopt);

    p.rawCertSave(id, Bytes{1, 2, 3}, std::string("+15550001"));
    EXPECT_TRUE(p.certExists(id));
    EXPECT_TRUE(p.certExists(std::string("+15550001")));
    EXPECT_EQ(p.rawCertLoad(std::string("+15550001")), (Bytes{1, 2, 3}));

    // New bytes without a number keep the number; a null number does the same.
    p.rawCertSave(id, Bytes{4, 5});
    EXPECT_EQ(p.rawCertLoad(std::string("+15550001")), (Bytes{4, 5}));
    p.rawCertSave(id, Bytes{6}, std::nullopt);
    EXPECT_EQ(p.rawCertLoad(std::string("+15550001")), (Bytes{6}));
    EXPECT_EQ(p.rawCertLoad(id), (Bytes{6}));

    // A new row saved without a number has none.
    p.rawCertSave(SubCertId(99), Bytes{7});
    EXPECT_EQ(p.rawCertLoad(SubCertId(99)), (Bytes{7}));

    // An empty record is stored as an empty blob, not as NULL.
    p.rawCertSave(SubCertId(100), Bytes{});
    EXPECT_EQ(p.rawCertLoad(SubCertId(100)), Bytes{});

    auto all = p.getAllKeys();
    ASSERT_TRUE(all);
    // No order is promised for the rows. The empty record must be listed too, not dropped as
    // missing.
    EXPECT_THAT(*all, ::testing::UnorderedElementsAre(Bytes{6}, Bytes{7}, Bytes{}));
}

// With two rows on one number the lookup cannot tell which is meant, so it reports nothing instead
// of picking one.
TEST_F(ProviderTest, PhoneLookupsNeedExactlyOneRow) {
    SQLLiteDataProvider p(path);
    p.rawCertSave(SubCertId(1), Bytes{1}, std::string("555"));
    p.rawCertSave(SubCertId(2), Bytes{2}, std::string("555"));
    EXPECT_FALSE(p.certExists(std::string("555")));
    EXPECT_EQ(p.rawCertLoad(std::string("555")), std::nullopt);
}

// A recipient's new certificate must be found by phone after the connection stores it.
TEST_F(ProviderTest, ClearPhoneNumberReleasesTheNumber) {
    SQLLiteDataProvider p(path);
    p.rawCertSave(SubCertId(1), Bytes{1}, std::string("555"));
    p.rawCertSave(SubCertId(3), Bytes{3}, std::string("777"));

    // Without this step rows 1 and 2 would both hold 555, and the lookup below would find no
    // certificate. Clearing removes the number from the row but keeps its record.
    p.clearPhoneNumber("555");
    p.rawCertSave(SubCertId(2), Bytes{2}, std::string("555"));
    EXPECT_EQ(p.rawCertLoad(std::string("555")), (Bytes{2}));
    EXPECT_EQ(p.rawCertLoad(SubCertId(1)), (Bytes{1}));        // the old row stays
    EXPECT_EQ(p.rawCertLoad(std::string("777")), (Bytes{3}));  // other numbers stay
}

// A certificate answer leaves what clearing the number and saving the record leave; an answer
// equal to what the file holds commits nothing, a changed one commits once.
// A row of the key table.
struct Row {
    int64_t id;
    Bytes cert;
    // In a stored row nullopt means no number. In an answer it means the answer came by id, and a
    // number already stored stays.
    std::optional<std::string> phone;
};

// Every row of the key table as text, in id order.
std::string keyRows(const std::string& file) {
    // A connection of its own reads what has been committed to the file, independent of anything
    // the provider keeps in memory.
    SqliteDb db(file);
    // quote() writes NULL without quotes and text with them, and typeof tells an empty blob from
    // NULL, which hex() shows alike. Id 1 with bytes 1, 2 and number 555 becomes
    // 1|'555'|blob|0102.
    SqliteDb::Statement st(
        db, "SELECT id, quote(phoneNum), typeof(key), hex(key) FROM key ORDER BY id");
    std::string rows;
    while (st.step()) {
        rows += std::to_string(st.columnInt64(0)) + "|" + st.columnText(1).value_or("") + "|" +
                st.columnText(2).value_or("") + "|" + st.columnText(3).value_or("") + "\n";
    }
    return rows;
}

TEST_F(ProviderTest, CertificateAnswerWritesOnlyWhatChanged) {
    const std::optional<std::string> none;
    const std::string p5 = "555", p7 = "777";
    // rows is the starting content, answer the one record saved over it, and writes tells whether
    // that must commit. An answer can match its own row and still need a write: when another row
    // also holds 555, that row has to lose it.
    struct Case {
        const char* what;
        std::vector<Row> rows;
        Row answer;
        bool writes;
    } cases[] = {
        {"same record and number", {{1, {1, 2}, p5}, {2, {3}, p7}}, {1, {1, 2}, p5}, false},
        {"same empty record", {{1, {}, p5}}, {1, {}, p5}, false},
        {"same record by id keeps the number", {{1, {1, 2}, p5}}, {1, {1, 2}, none}, false},
        {"same record by id without a number", {{1, {1, 2}, none}}, {1, {1, 2}, none}, false},
        {"new record bytes", {{1, {1, 2}, p5}}, {1, {1, 3}, p5}, true},
        {"a longer record", {{1, {1, 2}, p5}}, {1, {1, 2, 0}, p5}, true},
        {"another row holds the number too", {{1, {1}, p5}, {2, {2}, p5}}, {1, {1}, p5}, true},
        {"the number moved to a new id", {{1, {1}, p5}}, {2, {1}, p5}, true},
        {"the id had another number", {{1, {1}, p7}}, {1, {1}, p5}, true},
        {"the id had no number", {{1, {1}, none}}, {1, {1}, p5}, true},
        {"nothing stored yet", {}, {1, {1}, p5}, true},
        {"nothing stored yet, by id", {}, {1, {1}, none}, true},
        {"new bytes by id", {{1, {1}, p5}}, {1, {2}, none}, true},
    };
    int n = 0;
    // Each case also with the rows read ahead, as a send does before its counter step.
    for (const bool readAhead : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (readAhead ? ", read ahead" : ""));
            // n gives each run new files, so rows from an earlier case cannot leak in. Both names
            // use the same number, and the second one advances it.
            const std::string answered = dir.file("answered" + std::to_string(n));
            const std::string twoSteps = dir.file("twosteps" + std::to_string(n++));
            SQLLiteDataProvider a(answered), b(twoSteps);
            for (const Row& r : c.rows) {
                a.rawCertSave(SubCertId(r.id), r.cert, r.phone);
                b.rawCertSave(SubCertId(r.id), r.cert, r.phone);
            }
            const Row& x = c.answer;
            // Reading ahead may change how the comparison is made, but neither the rows left
            // behind nor the number of commits.
            if (readAhead)
                a.expectCertAnswers({p5, p7});
            // Taken after the starting rows are saved, so the difference counts just the commits
            // of the answer.
            const int64_t before = testsupport::fileChangeCounter(answered);
            a.certAnswerSave(SubCertId(x.id), x.cert, x.phone);
            EXPECT_EQ(testsupport::fileChangeCounter(answered), before + (c.writes ? 1 : 0));

            // The reference store clears the number first and saves second; the other way round
            // would wipe the number just saved. An answer by id has no number to clear.
            if (x.phone)
                b.clearPhoneNumber(*x.phone);
            b.rawCertSave(SubCertId(x.id), x.cert, x.phone);
            EXPECT_EQ(keyRows(answered), keyRows(twoSteps));
        }
}

// Answers stored together leave what storing them one after the other leaves, in one commit, or
// in none when the file holds them all already; also when two name the same number or id.
TEST_F(ProviderTest, CertificateAnswersStoredTogetherCommitOnce) {
    const std::optional<std::string> none;
    const std::string p5 = "555", p7 = "777";
    // commits is the expected number of write transactions for the whole list. In the last two
    // cases the second answer equals what the file held at the start, but the first has changed
    // that by then. Comparing both with the starting content would skip the second answer and
    // leave the wrong rows.
    struct Case {
        const char* what;
        std::vector<Row> rows;
        std::vector<Row> answers;
        int commits;
    } cases[] = {
        {"all held", {{1, {1}, p5}, {2, {2}, p7}}, {{1, {1}, p5}, {2, {2}, p7}}, 0},
        {"all new", {}, {{1, {1}, p5}, {2, {2}, p7}, {3, {3}, none}}, 1},
        {"one new", {{1, {1}, p5}}, {{1, {1}, p5}, {2, {2}, p7}}, 1},
        {"a number twice, the second as held", {{2, {2}, p5}}, {{1, {1}, p5}, {2, {2}, p5}}, 1},
        {"an id twice, the second as held", {{1, {1}, p5}}, {{1, {9}, p5}, {1, {1}, p5}}, 1},
    };
    int n = 0;
    for (const bool readAhead : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (readAhead ? ", read ahead" : ""));
            const std::string together = dir.file("together" + std::to_string(n));
            const std::string oneByOne = dir.file("onebyone" + std::to_string(n++));
            SQLLiteDataProvider a(together), b(oneByOne);
            for (const Row& r : c.rows) {
                a.rawCertSave(SubCertId(r.id), r.cert, r.phone);
                b.rawCertSave(SubCertId(r.id), r.cert, r.phone);
            }
            if (readAhead)
                a.expectCertAnswers({p5, p7});
            std::vector<DataProvider::CertAnswer> answers;
            // The reference store saves each answer at once, while the other store receives the
            // finished list in a single call.
            for (const Row& r : c.answers) {
                answers.push_back({SubCertId(r.id), r.cert, r.phone});
                b.certAnswerSave(SubCertId(r.id), r.cert, r.phone);
            }
            const int64_t before = testsupport::fileChangeCounter(together);
            a.certAnswersSave(answers);
            EXPECT_EQ(testsupport::fileChangeCounter(together), before + c.commits);
            EXPECT_EQ(keyRows(together), keyRows(oneByOne));
        }
}

// An answer equal to what was read ahead is recognised without the file: it does not wait for
// a write under way (here another connection's exclusive lock, as during a counter's commit).
// A save of this object after the read-ahead sends the next answer back to the file.
TEST_F(ProviderTest, AnAnswerReadAheadWaitsForNoWriteUnderWay) {
    SQLLiteDataProvider store(path);
    store.rawCertSave(SubCertId(1), {1, 2}, std::string("555"));
    store.rawCertSave(SubCertId(2), {3}, std::string("777"));
    // Three numbers are read ahead, and 999 belongs to no row, so an unknown number must be
    // accepted here.
    store.expectCertAnswers({"555", "777", "999"});
    {
        SqliteDb other(path, 100);
        // With a rollback journal an exclusive lock keeps other connections from reading as well
        // as writing, so a check that touched the file could not succeed now.
        other.execute("BEGIN EXCLUSIVE");
        // Without the read-ahead the check would wait out the busy time and fail.
        EXPECT_NO_THROW(store.certAnswerSave(SubCertId(1), {1, 2}, std::string("555")));
        other.execute("ROLLBACK");
    }
    const int64_t before = testsupport::fileChangeCounter(path);
    // This save makes the rows read ahead stale. The next answer, bytes 1 and 2, matches the old
    // reading but not the 9 now in the file, so it must be written. That makes two commits;
    // trusting the stale rows would give one and leave 9 in place.
    store.rawCertSave(SubCertId(1), {9}, std::string("555"));
    store.certAnswerSave(SubCertId(1), {1, 2}, std::string("555"));
    EXPECT_EQ(testsupport::fileChangeCounter(path), before + 2);
    EXPECT_EQ(store.rawCertLoad(std::string("555")), (Bytes{1, 2}));
}

TEST_F(ProviderTest, MessagesAreAppended) {
    if (!testsupport::hasShell())
        GTEST_SKIP() << "sqlite3 shell not installed";
    {
        SQLLiteDataProvider p(path);
        p.msgSave(SubCertId(11), SubCertId(22), 33, Bytes{0xde, 0xad});
        // Same sender and recipient as the first message, so a second row shows that saving adds
        // and does not replace. Its empty body prints as nothing after the last bar.
        p.msgSave(SubCertId(11), SubCertId(22), 34, Bytes{});
    }
    EXPECT_EQ(sqliteShell(path, "SELECT fromid, toid, msgseq, hex(msg) FROM msg ORDER BY rowid;"),
              "11|22|33|DEAD\n11|22|34|\n");
}

TEST_F(ProviderTest, PhoneLookupWritesInformationLines) {
    SQLLiteDataProvider p(path);
    p.rawCertSave(SubCertId(1), Bytes{1, 2}, std::string("555"));
    {
        LogCapture shown(Log::INFO);
        EXPECT_TRUE(p.rawCertLoad(std::string("555")));
        auto lines = shown.lines();
        // A load by phone first counts the matching rows and then selects the record. Each of the
        // two queries writes its text and its result, which makes four lines.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_THAT(lines[0], HasSubstr(" INFO:= SQL =  certExists(555) > "
                                        "SELECT count(id) as cnt FROM key WHERE phoneNum = ?"));
        EXPECT_THAT(lines[1], HasSubstr(" INFO:= SQL =  certExists(555) > cnt=1"));
        EXPECT_THAT(lines[2], HasSubstr(" INFO:= SQL =  > SELECT key FROM key WHERE phoneNum = ?"));
        EXPECT_THAT(lines[3], HasSubstr(" INFO:= SQL =  > "));
    }
    // At this level the information lines are suppressed, while the lookup itself still answers.
    LogCapture hidden(Log::ERROR);
    EXPECT_TRUE(p.certExists(std::string("555")));
    EXPECT_TRUE(hidden.lines().empty());
}

// ---- database errors

TEST_F(ProviderTest, DatabaseErrorsAreLoggedAndRaisedAsSql) {
    if (!testsupport::hasShell())
        GTEST_SKIP() << "sqlite3 shell not installed";
    SQLLiteDataProvider p(path);
    p.configSave("k", "v");
    // The tables vanish behind the open connection, so the provider does not learn of it until its
    // next statement fails.
    sqliteShell(path, "DROP TABLE cfg; DROP TABLE key; DROP TABLE msg;");

    // tag is the name the log line carries, which is not always that of the method called: counter
    // and msgSave report under saveConfig, and certAnswerSave under rawCertSave. missing is the
    // table that SQLite names in its message.
    struct Case {
        const char* tag;
        const char* missing;
        std::function<void()> op;
    } cases[] = {
        {"DataProvider/configDelete", "cfg", [&] { p.configDelete("k"); }},
        {"DataProvider/saveConfig", "cfg", [&] { p.configSave("k", "w"); }},
        {"DataProvider/saveConfig", "cfg", [&] { p.counter(); }},
        {"DataProvider/saveConfig", "msg",
         [&] { p.msgSave(SubCertId(1), SubCertId(2), 3, Bytes{4}); }},
        {"DataProvider/loadRawCert", "key", [&] { p.rawCertLoad(SubCertId(1)); }},
        {"DataProvider/rawCertSave", "key", [&] { p.rawCertSave(SubCertId(1), Bytes{1}); }},
        {"DataProvider/rawCertSave", "key",
         [&] { p.rawCertSave(SubCertId(1), Bytes{1}, std::string("5")); }},
        {"DataProvider/rawCertSave", "key",
         [&] { p.certAnswerSave(SubCertId(1), Bytes{1}, std::string("5")); }},
        {"DataProvider/clearPhoneNumber", "key", [&] { p.clearPhoneNumber("5"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        LogCapture log(Log::ERROR);
        try {
            c.op();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            // The outer exception says just "SQL"; SQLite's own text travels as the nested cause
            // and in the log.
            EXPECT_STREQ(e.what(), "SQL");
            EXPECT_EQ(nestedMessage(e), std::string("no such table: ") + c.missing);
        }
        auto lines = log.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_THAT(lines[0], HasSubstr(std::string(" ERRR:") + c.tag +
                                        " SQL ERROR: no such table: " + c.missing));
    }

    // The load by id adds the query text.
    {
        LogCapture log(Log::ERROR);
        EXPECT_THROW(p.rawCertLoad(SubCertId(1)), std::runtime_error);
        auto lines = log.lines();
        // The error line comes first and the query text second.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_THAT(lines[1], HasSubstr(" ERRR:DataProvider/loadRawCert SQL QUERY: "
                                        "SELECT key FROM key WHERE id = ?"));
    }

    // Existence tests, configLoad and getAllKeys answer quietly.
    LogCapture log(Log::ERROR);
    // In these calls a database error looks the same as a missing entry: false or nullopt, with
    // nothing logged. A caller cannot tell the two apart from the result.
    EXPECT_FALSE(p.certExists(SubCertId(1)));
    EXPECT_FALSE(p.certExists(std::string("5")));
    EXPECT_FALSE(p.configExists("k"));
    EXPECT_EQ(p.configLoad("k"), std::nullopt);
    EXPECT_EQ(p.rawCertLoad(std::string("5")), std::nullopt);
    EXPECT_EQ(p.getAllKeys(), std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace norvane::ks
