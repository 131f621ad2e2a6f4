/*
 * Keeps certificates, configuration texts, a counter and messages in a SQLite database over one
 * connection. Public methods take the object's lock and call private steps that expect it to be
 * held; the saves that need several statements group those steps in one Transaction. Existence
 * tests and configLoad turn a database error into "absent", while rawCertLoad and the writes log
 * it and raise std::runtime_error with the cause nested. A map of rows read ahead, under a lock of
 * its own, lets certAnswersSave recognise known answers without waiting for the connection, and
 * certificate and phone number writes empty it first.
 */
#include "client/SQLLiteDataProvider.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <set>
#include <stdexcept>
#include <string_view>

#include "crng/SubCertId.h"
#include "log2/Log.h"

namespace norvane::client {

using ks::SqliteDb;
using ks::SqliteError;
using log2::Log;
namespace schema = ks::schema;

namespace {

constexpr std::string_view kSqlTag = "= SQL =";
constexpr std::string_view kTagConfigDelete = "DataProvider/configDelete";
constexpr std::string_view kTagSaveConfig = "DataProvider/saveConfig";
constexpr std::string_view kTagLoadRawCert = "DataProvider/loadRawCert";
constexpr std::string_view kTagRawCertSave = "DataProvider/rawCertSave";
constexpr std::string_view kTagClearPhone = "DataProvider/clearPhoneNumber";

constexpr const char* kCertExistsById = "SELECT count(id) as cnt FROM key WHERE id = ?";
constexpr const char* kCertExistsByPhone = "SELECT count(id) as cnt FROM key WHERE phoneNum = ?";
constexpr const char* kConfigExists = "SELECT count(key) as cnt FROM cfg WHERE key = ?";
constexpr const char* kConfigLoad = "SELECT val FROM cfg WHERE key = ?";
// The table key has a column of the same name, which holds the certificate bytes.
constexpr const char* kCertLoadById = "SELECT key FROM key WHERE id = ?";
constexpr const char* kCertLoadByPhone = "SELECT key FROM key WHERE phoneNum = ?";
constexpr const char* kAllKeys = "select key from key";
// The update and the insert of each pair number their parameters alike, content first and the
// row's key or id last, so that storeConfig and storeCert can choose either text and bind once.
// Keep that order when changing one of them.
constexpr const char* kConfigUpdate = "UPDATE cfg SET val=? WHERE key = ?";
constexpr const char* kConfigInsert = "INSERT INTO cfg (val,key) VALUES(?,?)";
constexpr const char* kCertUpdate = "UPDATE key SET key=? WHERE id = ?";
constexpr const char* kCertInsert = "INSERT INTO key (key,id) VALUES(?,?)";
constexpr const char* kCertPhoneUpdate = "UPDATE key SET key=?, phoneNum=? WHERE id = ?";
constexpr const char* kCertPhoneInsert = "INSERT INTO key (key,phoneNum,id) VALUES(?,?,?)";
constexpr const char* kConfigDelete = "DELETE FROM cfg WHERE key = ?";
constexpr const char* kMsgInsert = "INSERT INTO msg (fromid,toid,msgseq,msg) VALUES(?,?,?,?)";
// Only the number is removed; the row and its certificate stay.
constexpr const char* kClearPhone = "UPDATE key SET phoneNum = NULL WHERE phoneNum = ?";
// One statement each, so the answer is compared with one state of the file. A blob parameter
// equals only a blob of the same bytes.
constexpr const char* kAnswerStoredByPhone =
    "SELECT count(*), coalesce(sum(id = ?2 AND key = ?3), 0) FROM key WHERE phoneNum = ?1";
// Two rows are enough to tell a number carried once from one carried several times.
constexpr const char* kRowsByPhone = "SELECT id, key FROM key WHERE phoneNum = ? LIMIT 2";
constexpr const char* kAnswerStoredById = "SELECT count(*) FROM key WHERE id = ?1 AND key = ?2";

// Value of the "cnt" column of a counting query with one parameter.
template <class P>
int64_t countRows(SqliteDb& db, const char* sql, const P& param) {
    SqliteDb::Statement st(db, sql);
    st.bind(1, param);
    if (!st.step())
        return 0;
    // The column is found by name, so a query passed here has to call its result cnt.
    return st.columnInt64(st.columnIndex("cnt"));
}

// Logs a database error under the tag and raises std::runtime_error "SQL" with it nested.
// Called from inside the handler of that error.
[[noreturn]] void raiseSql(std::string_view tag, const SqliteError& e) {
    Log::e(tag, std::string("SQL ERROR: ") + e.what());
    // Outside a handler there would be no current exception to nest and the cause would be lost.
    std::throw_with_nested(std::runtime_error("SQL"));
}

// A signed decimal 64-bit integer: an optional sign, then digits and nothing else.
int64_t parseLong(const std::string& text) {
    std::string_view digits(text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        // Only one sign is taken off. Parsing into an unsigned type accepts no further one, so
        // "+-5" is refused.
        digits.remove_prefix(1);
    }
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // The negative side reaches one further: 9223372036854775808 is accepted with a minus sign and
    // refused without.
    const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    // The parse has to end at the last character: "12a" stops early and is refused, and so are ""
    // and a lone "-".
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        magnitude > limit) {
        throw std::invalid_argument("For input string: \"" + text + "\"");
    }
    // Negates in unsigned arithmetic. For the magnitude 2^63 the result is 2^63 again, which
    // converts to the smallest int64_t, where negating a signed value would overflow.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace

SQLLiteDataProvider::SQLLiteDataProvider(const std::string& path) {
    static constexpr const char* kSchema[] = {schema::kCreateKey, schema::kCreateCfg,
                                              schema::kCreateMsg, schema::kSetVersion};
    db = SqliteDb::openStore(path, kSchema);
}

SQLLiteDataProvider::~SQLLiteDataProvider() = default;

// ---- existence tests and loads

bool SQLLiteDataProvider::certExists(const crng::SubCertId& id) {
    qorvel::commons::qvLockGuard g(lock);
    try {
        // Each lookup and save converts id.raw with this same cast, so a stored id is found again
        // even if it turns negative.
        return countRows(*db, kCertExistsById, int64_t(id.raw)) == 1;
    } catch (const SqliteError&) {
        // False can therefore also mean that the query failed, not only that the row is missing.
        return false;
    }
}

bool SQLLiteDataProvider::certExists(const std::string& phoneNum) {
    qorvel::commons::qvLockGuard g(lock);
    return certExistsByPhone(phoneNum);
}

// True for exactly one row: a number carried by two rows counts as not found. It is apart from the
// public method so that rawCertLoad can use it with the lock already held.
bool SQLLiteDataProvider::certExistsByPhone(const std::string& phoneNum) {
    const bool info = Log::isLoggable(Log::INFO);
    if (info)
        Log::i(kSqlTag, " certExists(" + phoneNum + ") > " + kCertExistsByPhone);
    int64_t n;
    try {
        n = countRows(*db, kCertExistsByPhone, phoneNum);
    } catch (const SqliteError&) {
        return false;
    }
    if (info)
        Log::i(kSqlTag, " certExists(" + phoneNum + ") > cnt=" + std::to_string(n));
    return n == 1;
}

bool SQLLiteDataProvider::configExists(const std::string& key) {
    qorvel::commons::qvLockGuard g(lock);
    try {
        return countRows(*db, kConfigExists, key) == 1;
    } catch (const SqliteError&) {
        return false;
    }
}

// Lets SqliteError through on purpose of its callers' needs: counter must not take a failed read
// for an absent value and begin again at 0, while configLoad maps the error to nullopt itself.
std::optional<std::string> SQLLiteDataProvider::loadConfig(const std::string& key) {
    SqliteDb::Statement st(*db, kConfigLoad);
    st.bind(1, key);
    if (!st.step())
        return std::nullopt;
    return st.columnText(st.columnIndex("val"));
}

std::optional<std::string> SQLLiteDataProvider::configLoad(const std::string& key) {
    qorvel::commons::qvLockGuard g(lock);
    try {
        return loadConfig(key);
    } catch (const SqliteError&) {
        return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> SQLLiteDataProvider::rawCertLoad(const crng::SubCertId& id) {
    qorvel::commons::qvLockGuard g(lock);
    try {
        SqliteDb::Statement st(*db, kCertLoadById);
        st.bind(1, int64_t(id.raw));
        if (!st.step())
            return std::nullopt;
        return st.columnBlob(st.columnIndex("key"));
    } catch (const SqliteError& e) {
        Log::e(kTagLoadRawCert, std::string("SQL ERROR: ") + e.what());
        Log::e(kTagLoadRawCert, std::string("SQL QUERY: ") + kCertLoadById);
        std::string trace = Log::getStackTraceString(&e);
        std::fprintf(stderr, "%s\n", trace.c_str());
        std::throw_with_nested(std::runtime_error("SQL"));
    }
}

std::optional<std::vector<uint8_t>> SQLLiteDataProvider::rawCertLoad(const std::string& phoneNum) {
    qorvel::commons::qvLockGuard g(lock);
    // A database error in this test looks like a missing certificate and gives nullopt; an error
    // in the load below is raised.
    if (!certExistsByPhone(phoneNum))
        return std::nullopt;
    const bool info = Log::isLoggable(Log::INFO);
    if (info)
        Log::i(kSqlTag, std::string(" > ") + kCertLoadByPhone);
    try {
        SqliteDb::Statement st(*db, kCertLoadByPhone);
        st.bind(1, phoneNum);
        std::optional<std::vector<uint8_t>> cert;
        if (st.step())
            cert = st.columnBlob(st.columnIndex("key"));
        if (info) {
            Log::i(kSqlTag, cert ? " > row with " + std::to_string(cert->size()) + " bytes"
                                 : std::string(" > no row"));
        }
        return cert;
    } catch (const SqliteError& e) {
        raiseSql(kTagLoadRawCert, e);
    }
}

std::optional<std::vector<std::vector<uint8_t>>> SQLLiteDataProvider::getAllKeys() {
    qorvel::commons::qvLockGuard g(lock);
    try {
        SqliteDb::Statement st(*db, kAllKeys);
        std::vector<std::vector<uint8_t>> keys;
        while (st.step()) {
            // A row without a blob gives an empty entry, so the result still has one entry per
            // row.
            auto cert = st.columnBlob(0);
            keys.push_back(cert ? std::move(*cert) : std::vector<uint8_t>());
        }
        return keys;
    } catch (const SqliteError&) {
        // Differs from an empty list, which means that the table has no rows.
        return std::nullopt;
    }
}

// ---- saves

void SQLLiteDataProvider::storeConfig(const std::string& key, const std::string& value) {
    // Counting first decides between update and insert. All callers run this inside a transaction,
    // so no other connection can add or remove the key between the count and the write.
    const bool exists = countRows(*db, kConfigExists, key) == 1;
    SqliteDb::Statement st(*db, exists ? kConfigUpdate : kConfigInsert);
    st.bind(1, value).bind(2, key).run();
}

void SQLLiteDataProvider::configSave(const std::string& key, const std::string& value) {
    qorvel::commons::qvLockGuard g(lock);
    try {
        SqliteDb::Transaction tx(*db);
        storeConfig(key, value);
        tx.commit();
    } catch (const SqliteError& e) {
        raiseSql(kTagSaveConfig, e);
    }
}

void SQLLiteDataProvider::configDelete(const std::string& key) {
    qorvel::commons::qvLockGuard g(lock);
    try {
        // One statement is atomic by itself and needs no Transaction. An absent key matches no
        // row, which is not an error.
        SqliteDb::Statement(*db, kConfigDelete).bind(1, key).run();
    } catch (const SqliteError& e) {
        raiseSql(kTagConfigDelete, e);
    }
}

// Returns the value it has just stored: with no stored counter the first call gives 1, and with
// "41" stored it gives 42. A stored text that is not a number raises std::invalid_argument from
// parseLong, which the handlers here do not convert.
int64_t SQLLiteDataProvider::counter() {
    int64_t n = 0;
    {
        qorvel::commons::qvLockGuard g(lock);
        try {
            // Read and write in one immediate transaction: no other connection can draw the same
            // value between them.
            SqliteDb::Transaction tx(*db);
            std::optional<std::string> v = loadConfig(kCounterKey);
            // Adds in unsigned arithmetic, so that the largest int64_t wraps to the smallest
            // instead of overflowing, which is undefined for signed values.
            n = static_cast<int64_t>(static_cast<uint64_t>(parseLong(v ? *v : "0")) + 1);
            storeConfig(kCounterKey, std::to_string(n));
            tx.commit();
        } catch (const SqliteError& e) {
            raiseSql(kTagSaveConfig, e);
        }
    }
    // The commit removed the journal; until the directory is synced a power loss can bring the
    // journal back and roll the step back, and an id already sent would be drawn again. Synced
    // outside the lock, so the connection's other users go on meanwhile.
    try {
        syncDirectory();
    } catch (const SqliteError& e) {
        // The step is already committed at this point, so the caller gets an error instead of the
        // number and a later call goes on from the stored value.
        raiseSql(kTagSaveConfig, e);
    }
    return n;
}

// Uses only the file's directory name, fixed at opening, so it needs no lock.
void SQLLiteDataProvider::syncDirectory() QV_NO_THREAD_SAFETY_ANALYSIS {
    db->syncDirectory();
}

void SQLLiteDataProvider::msgSave(const crng::SubCertId& from, const crng::SubCertId& to,
                                  int64_t seq, const std::vector<uint8_t>& msg) {
    qorvel::commons::qvLockGuard g(lock);
    try {
        SqliteDb::Statement(*db, kMsgInsert)
            .bind(1, int64_t(from.raw))
            .bind(2, int64_t(to.raw))
            .bind(3, seq)
            .bind(4, std::span<const uint8_t>(msg))
            .run();
    } catch (const SqliteError& e) {
        raiseSql(kTagSaveConfig, e);
    }
}

// Empties the whole map and not one entry, because a save by id can change a row that was read
// ahead under a number the caller does not name.
void SQLLiteDataProvider::forgetReadAhead() {
    qorvel::commons::qvLockGuard g(readAheadLock);
    readAhead.clear();
}

// Takes only readAheadLock, so it can answer while another thread is busy with the database. False
// means "not known from the map" and says nothing about the file.
bool SQLLiteDataProvider::readAheadHolds(int64_t id, const std::vector<uint8_t>& cert,
                                         const std::string& phoneNum) {
    qorvel::commons::qvLockGuard g(readAheadLock);
    auto it = readAhead.find(phoneNum);
    return it != readAhead.end() && it->second.id == id && it->second.cert &&
           *it->second.cert == cert;
}

// Replaces the earlier map as a whole. Numbers with no row or with several are left out, so their
// answers go through the check against the file.
void SQLLiteDataProvider::expectCertAnswers(const std::vector<std::string>& phoneNums) {
    std::map<std::string, StoredAnswer> rows;
    {
        qorvel::commons::qvLockGuard g(lock);
        try {
            // One read transaction: every number is read from one state of the file.
            SqliteDb::Transaction tx(*db, SqliteDb::Transaction::Kind::Deferred);
            for (const std::string& phoneNum : phoneNums) {
                SqliteDb::Statement st(*db, kRowsByPhone);
                st.bind(1, phoneNum);
                if (!st.step())
                    continue;
                // Read out before the next step, which moves the statement off this row.
                StoredAnswer row{st.columnInt64(0), st.columnBlob(1)};
                if (!st.step())  // only a number carried by exactly one row
                    rows[phoneNum] = std::move(row);
            }
            tx.commit();
        } catch (const SqliteError&) {
            rows.clear();  // nothing read ahead: answers take the usual check
        }
        // Taken while lock is still held. If lock were released first, a write of another thread
        // could clear the map in between, and the older rows would then be put into it.
        qorvel::commons::qvLockGuard r(readAheadLock);
        readAhead = std::move(rows);
    }
}

// Writes the row of this id, by update or insert, within the caller's transaction. Without a phone
// number the update does not touch phoneNum, so an existing row keeps the number it has.
void SQLLiteDataProvider::storeCert(int64_t id, const std::vector<uint8_t>& cert,
                                    const std::optional<std::string>& phoneNum) {
    // Done before the write. If the transaction then fails, the map is merely empty and answers
    // are checked against the file again.
    forgetReadAhead();
    const bool exists = countRows(*db, kCertExistsById, id) == 1;
    const std::span<const uint8_t> bytes(cert);
    if (phoneNum) {
        SqliteDb::Statement st(*db, exists ? kCertPhoneUpdate : kCertPhoneInsert);
        st.bind(1, bytes).bind(2, *phoneNum).bind(3, id).run();
    } else {
        SqliteDb::Statement st(*db, exists ? kCertUpdate : kCertInsert);
        st.bind(1, bytes).bind(2, id).run();
    }
}

void SQLLiteDataProvider::rawCertSave(const crng::SubCertId& id, const std::vector<uint8_t>& cert) {
    rawCertSave(id, cert, std::nullopt);
}

// Does not take the number away from other rows that carry it; certAnswersSave clears it first.
void SQLLiteDataProvider::rawCertSave(const crng::SubCertId& id, const std::vector<uint8_t>& cert,
                                      const std::optional<std::string>& phoneNum) {
    qorvel::commons::qvLockGuard g(lock);
    try {
        SqliteDb::Transaction tx(*db);
        storeCert(int64_t(id.raw), cert, phoneNum);
        tx.commit();
    } catch (const SqliteError& e) {
        raiseSql(kTagRawCertSave, e);
    }
}

void SQLLiteDataProvider::signupCompletionSave(const crng::SubCertId& id,
                                               const std::vector<uint8_t>& cert,
                                               const std::vector<ConfigEntry>& entries) {
    qorvel::commons::qvLockGuard g(lock);
    try {
        SqliteDb::Transaction tx(*db);
        storeCert(int64_t(id.raw), cert, std::nullopt);
        // Applied in the given order, so for a key listed twice the last entry decides. An entry
        // without a value removes its key.
        for (const auto& [key, value] : entries) {
            if (value)
                storeConfig(key, *value);
            else
                SqliteDb::Statement(*db, kConfigDelete).bind(1, key).run();
        }
        tx.commit();
    } catch (const SqliteError& e) {
        raiseSql(kTagSaveConfig, e);
    }
}

bool SQLLiteDataProvider::certAnswerStored(int64_t id, const std::vector<uint8_t>& cert,
                                           const std::optional<std::string>& phoneNum) {
    const std::span<const uint8_t> bytes(cert);
    // Without a number only id and bytes matter. Whatever number the row carries is ignored, since
    // storeCert would leave it alone too.
    if (!phoneNum) {
        SqliteDb::Statement st(*db, kAnswerStoredById);
        st.bind(1, id).bind(2, bytes);
        return st.step() && st.columnInt64(0) == 1;
    }
    // The first count covers all rows with the number, the second those that also have this id and
    // these bytes. If row 7 matches but row 8 carries the number as well, the counts are 2 and 1,
    // and the answer is written so that row 8 loses the number.
    SqliteDb::Statement st(*db, kAnswerStoredByPhone);
    st.bind(1, *phoneNum).bind(2, id).bind(3, bytes);
    return st.step() && st.columnInt64(0) == 1 && st.columnInt64(1) == 1;
}

void SQLLiteDataProvider::certAnswerSave(const crng::SubCertId& id,
                                         const std::vector<uint8_t>& cert,
                                         const std::optional<std::string>& phoneNum) {
    certAnswersSave({CertAnswer{id, cert, phoneNum}});
}

// Narrows the batch in stages, each dearer than the one before: the read-ahead map without the
// main lock, then single reads under it, then one transaction for what is left. An empty batch
// returns before the lock is taken.
void SQLLiteDataProvider::certAnswersSave(const std::vector<CertAnswer>& answers) {
    // Each answer is compared with the file as the answers before it leave it. When no two name
    // the same number or id, that is the file as it is, and the usual answers, equal to the
    // stored records, are recognised by reads alone: no write lock, no journal, no disk write.
    std::set<std::string> numbers;
    std::set<int64_t> ids;
    // One repeated id or number switches off both shortcuts for the whole batch. Say row 1 holds
    // number N and the answers give N to row 2 and then back to row 1: the second equals the file
    // now, but not after the first is saved, so skipping it early would leave N on row 2.
    bool distinct = true;
    for (const CertAnswer& a : answers)
        distinct = ids.insert(int64_t(a.id.raw)).second &&
                   (!a.phoneNum || numbers.insert(*a.phoneNum).second) && distinct;
    // Points into answers and keeps its order, which decides the outcome when answers share a
    // number or an id.
    std::vector<const CertAnswer*> unknown;
    for (const CertAnswer& a : answers) {
        // Read ahead while a counter step may hold the lock and the file.
        if (!distinct || !a.phoneNum || !readAheadHolds(int64_t(a.id.raw), a.cert, *a.phoneNum))
            unknown.push_back(&a);
    }
    if (unknown.empty())
        return;
    qorvel::commons::qvLockGuard g(lock);
    try {
        if (distinct) {
            std::erase_if(unknown, [&](const CertAnswer* a) QV_REQUIRES(lock) {
                return certAnswerStored(int64_t(a->id.raw), a->cert, a->phoneNum);
            });
            if (unknown.empty())
                return;
        }
        // Emptied before the first write, because other threads read the map without lock and
        // could otherwise match an answer against a row that this transaction is changing.
        forgetReadAhead();
        SqliteDb::Transaction tx(*db);
        for (const CertAnswer* a : unknown) {
            // For a batch with repeats the check runs here, inside the transaction, where it sees
            // what the earlier answers have written.
            if (!distinct && certAnswerStored(int64_t(a->id.raw), a->cert, a->phoneNum))
                continue;
            // Takes the number from every row, the answer's own included, and storeCert then sets
            // it on that one row. In the reverse order the row just saved would lose it.
            if (a->phoneNum)
                SqliteDb::Statement(*db, kClearPhone).bind(1, *a->phoneNum).run();
            storeCert(int64_t(a->id.raw), a->cert, a->phoneNum);
        }
        tx.commit();
    } catch (const SqliteError& e) {
        raiseSql(kTagRawCertSave, e);
    }
}

void SQLLiteDataProvider::clearPhoneNumber(const std::string& phoneNum) {
    qorvel::commons::qvLockGuard g(lock);
    // The rows read ahead may carry this number, and an answer matching them would be skipped
    // although the file no longer holds it.
    forgetReadAhead();
    try {
        SqliteDb::Statement(*db, kClearPhone).bind(1, phoneNum).run();
    } catch (const SqliteError& e) {
        raiseSql(kTagClearPhone, e);
    }
}

// ---- plain statements

void SQLLiteDataProvider::sqlExecute(const std::string& sql) {
    qorvel::commons::qvLockGuard g(lock);
    db->execute(sql);
}
void SQLLiteDataProvider::sqlUpdate(const std::string& sql) {
    sqlExecute(sql);
}
int32_t SQLLiteDataProvider::sqlQuery1Int(const std::string& sql) {
    qorvel::commons::qvLockGuard g(lock);
    return db->queryInt(sql);
}
std::optional<std::vector<uint8_t>> SQLLiteDataProvider::sqlQuery1Blob(const std::string& sql) {
    qorvel::commons::qvLockGuard g(lock);
    return db->queryBlob(sql);
}
// The lock is held for each call and not from sqlBegin to sqlCommit, so keeping other threads'
// statements out of that span is up to the caller.
void SQLLiteDataProvider::sqlBegin() {
    sqlExecute("begin");
}
void SQLLiteDataProvider::sqlCommit() {
    sqlExecute("commit");
}
// In SQLite END is another word for COMMIT, so this saves the changes as sqlCommit does.
void SQLLiteDataProvider::sqlEnd() {
    sqlExecute("end");
}
void SQLLiteDataProvider::sqlRollback() {
    sqlExecute("rollback");
}

}  // namespace norvane::client
