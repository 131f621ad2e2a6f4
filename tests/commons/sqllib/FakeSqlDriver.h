// Test helper: a fake driver of the SQL client interface ("test.FakeDriver", URLs "fake:...").
// Every connection it opens shares the script: tests refuse connects, break sessions, and
// script each statement through a GMock function. Each connection counts the threads inside
// it and records an overlap, so stress tests can assert that no two threads ever use one raw
// connection at once.
#pragma once

#include "commons/qvLifetime.h"
#include "commons/sqllib/qvSQLClient.h"

#include <gmock/gmock.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvane::testsupport {

using qorvel::sqllib::qvSQLException;

// Lets tests run SQL client code with no database behind it. Once registerFakeDriver has run,
// connect creates a FakeSession, stores it in the one FakeScript and wraps it in a FakeConnection,
// which passes the same session on to its statements. Because the session is shared, a flag that a
// test flips through FakeScript::session takes effect on the next call made by the code under
// test. Statements check those flags first, then run the test's hook, and finally give a fixed
// answer: an empty result or an update count of 1.
inline constexpr const char* kFakeDriverClass = "test.FakeDriver";

// State shared by a connection, its statements and the test. The fields are atomic because a test
// thread may flip or read them while another thread is inside the connection.
struct FakeSession {
    int id = 0;
    std::atomic<bool> broken{false};
    std::atomic<bool> autoCommit{true};
    std::atomic<bool> closed{false};
    // close raises a non-SQL error (a fault the pool's callers do not expect).
    std::atomic<bool> closeThrows{false};
    std::atomic<int> rollbacks{0};
    // Number of Inside scopes now open on this session; above 1 means an overlap.
    std::atomic<int> inside{0};
};

// The atomics can be changed at any time. onStatement is a plain pointer that the script does not
// own, so set it before other threads run statements and keep the mock alive until they are done.
struct FakeScript {
    std::atomic<bool> refuseConnects{false};
    std::atomic<int> connects{0};
    std::atomic<int> overlaps{0};
    // When set, each statement runs it (it may throw qvSQLException).
    testing::MockFunction<void(int session, const std::string& sql)>* onStatement = nullptr;
    std::mutex lock;
    std::vector<std::shared_ptr<FakeSession>> sessions;

    // The index equals the session's id, since connect numbers sessions by their place in the
    // list. An index not opened yet makes at() throw std::out_of_range. The lock is needed because
    // connect may grow the vector at the same moment.
    std::shared_ptr<FakeSession> session(size_t i) {
        std::lock_guard<std::mutex> g(lock);
        return sessions.at(i);
    }
};

// An inline function with a static local gives every test source the same script, built on the
// first call.
inline FakeScript& fakeScript() {
    static qorvel::commons::qvProcessLifetime<FakeScript> script;
    return *script;
}

// Counts a thread inside a connection for the scope.
class Inside {
public:
    explicit Inside(FakeSession& s) : gSession(s) {
        // fetch_add returns the count from before the call: the first thread gets 0, while a
        // second one arriving before the first leaves gets 1 and is recorded. A nested scope on
        // one thread would be counted too, so methods that delegate must not open their own.
        if (gSession.inside.fetch_add(1) != 0)
            fakeScript().overlaps.fetch_add(1);
        // Gives other threads a chance to run while this one is inside, which makes a missing lock
        // in the caller more likely to show up.
        std::this_thread::yield();
    }
    ~Inside() { gSession.inside.fetch_sub(1); }

private:
    FakeSession& gSession;
};

class FakeResultSet : public qorvel::sqllib::qvSQLResultSet {
public:
    class Meta : public qorvel::sqllib::qvSQLResultSetMetaData {
        int32_t getColumnCount() override { return 0; }
        std::string getColumnName(int32_t) override { return {}; }
        qorvel::sqllib::qvSQLColumnType getColumnType(int32_t) override {
            return qorvel::sqllib::qvSQLColumnType::Other;
        }
    };
    // There is never a current row, so the getters below return just null, zero or empty values.
    bool next() override { return false; }
    bool first() override { return false; }
    bool last() override { return false; }
    bool absolute(int32_t) override { return false; }
    int32_t getRow() override { return 0; }
    qorvel::sqllib::qvSQLResultSetMetaData& getMetaData() override { return gMeta; }
    std::optional<std::string> getString(const std::string&) override { return std::nullopt; }
    int8_t getByte(const std::string&) override { return 0; }
    int32_t getInt(const std::string&) override { return 0; }
    int64_t getLong(const std::string&) override { return 0; }
    float getFloat(const std::string&) override { return 0; }
    double getDouble(const std::string&) override { return 0; }
    std::optional<std::vector<uint8_t>> getBytes(const std::string&) override {
        return std::nullopt;
    }
    std::optional<int64_t> getTimestamp(const std::string&) override { return std::nullopt; }
    std::shared_ptr<qorvel::sqllib::qvSQLBlob> getBlob(const std::string&) override {
        return nullptr;
    }
    std::optional<std::string> getClob(const std::string&) override { return std::nullopt; }
    void close() override {}

private:
    Meta gMeta;
};

class FakeStatement : public qorvel::sqllib::qvSQLStatement {
public:
    explicit FakeStatement(std::shared_ptr<FakeSession> s) : gSession(std::move(s)) {}
    std::unique_ptr<qorvel::sqllib::qvSQLResultSet> executeQuery(const std::string& sql) override {
        run(sql);
        return std::make_unique<FakeResultSet>();
    }
    int32_t executeUpdate(const std::string& sql) override {
        run(sql);
        return 1;
    }
    void setFetchDirection(int32_t) override {}
    void setFetchSize(int32_t) override {}
    void setTimeLimitMs(int32_t) override {}
    void close() override {}

private:
    // A broken or closed session fails before the hook is called, so the mock sees only statements
    // that reached a live session. The hook runs within the Inside scope; if it used the same
    // session again, that would count as an overlap.
    void run(const std::string& sql) {
        Inside in(*gSession);
        if (gSession->broken || gSession->closed)
            throw qvSQLException("An I/O error occurred while sending to the backend.", "08006");
        if (auto* hook = fakeScript().onStatement)
            hook->Call(gSession->id, sql);
    }
    std::shared_ptr<FakeSession> gSession;
};

class FakeConnection : public qorvel::sqllib::qvSQLRawConnection {
public:
    explicit FakeConnection(std::shared_ptr<FakeSession> s) : gSession(std::move(s)) {}
    std::unique_ptr<qorvel::sqllib::qvSQLStatement> createStatement() override {
        Inside in(*gSession);
        return std::make_unique<FakeStatement>(gSession);
    }
    // Opens no Inside scope here, as the call it forwards to has one.
    std::unique_ptr<qorvel::sqllib::qvSQLStatement> createStatement(int32_t, int32_t) override {
        return createStatement();
    }
    bool getAutoCommit() override {
        Inside in(*gSession);
        return gSession->autoCommit;
    }
    void setAutoCommit(bool on) override {
        Inside in(*gSession);
        gSession->autoCommit = on;
    }
    void commit() override { Inside in(*gSession); }
    void rollback() override {
        Inside in(*gSession);
        gSession->rollbacks.fetch_add(1);
    }
    void close() override {
        Inside in(*gSession);
        // Set before the possible throw, so the session counts as closed even when close reports a
        // failure.
        gSession->closed = true;
        if (gSession->closeThrows)
            throw std::runtime_error("close failed");
    }
    void setTimeLimitMs(int32_t) override {}
    // Does not enter the session, so asking this from another thread is not counted as an overlap.
    bool isBroken() override { return gSession->broken; }
    std::shared_ptr<qorvel::sqllib::qvSQLWritableBlob> createWritableBlob(std::string&) override {
        throw qvSQLException("not supported", "0A000");
    }

private:
    std::shared_ptr<FakeSession> gSession;
};

class FakeDriver : public qorvel::sqllib::qvSQLDriver {
public:
    // rfind with position 0 can match only at the start, so "fake:a" is accepted and "x:fake:a" is
    // not.
    bool acceptsURL(const std::string& url) override { return url.rfind("fake:", 0) == 0; }
    std::unique_ptr<qorvel::sqllib::qvSQLRawConnection> connect(
        const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
        const qorvel::sqllib::qvSQLConnectOptions&) override {
        FakeScript& script = fakeScript();
        // Refused before a session exists, so neither the session list nor the connects counter
        // grows.
        if (script.refuseConnects)
            throw qvSQLException("Connection refused", "08001");
        auto s = std::make_shared<FakeSession>();
        {
            std::lock_guard<std::mutex> g(script.lock);
            // Taken under the lock together with the push, so ids are unique and match the index:
            // the first session gets 0, the next 1.
            s->id = static_cast<int>(script.sessions.size());
            script.sessions.push_back(s);
        }
        // Counted after the push, so a test that reads connects as 3 can already fetch sessions 0
        // to 2.
        script.connects.fetch_add(1);
        return std::make_unique<FakeConnection>(s);
    }
};

inline void registerFakeDriver() {
    qorvel::sqllib::qvSQLDriverManager::registerDriverClass(
        kFakeDriverClass, [] { return std::make_shared<FakeDriver>(); });
}

}  // namespace norvane::testsupport
