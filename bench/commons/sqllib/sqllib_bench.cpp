// The connection getter's take-and-return cycle on a driver that does nothing (1 to 32
// threads, owner traces off and on) against a std::mutex + std::deque loop, a peer doing the
// same bookkeeping under a std::mutex, and a fuller peer that also makes the pool's
// shared-pointer moves and its calls through the raw connection's interface; SELECT 1 through
// the layer against a raw PQexecParams loop on the same server (NV_PG_ENV names the env file
// of a running pg_server.sh; without it the PostgreSQL cases are skipped).
#include "commons/sqllib/pg/qvPgDriver.h"
#include "commons/sqllib/qvSQLConnectionGetter.h"
#include "commons/sqllib/qvSQLConnectionHolder.h"
#include "commons/sqllib/qvSQLSettings.h"

#include "commons/qorvelSettings.h"

#include "PgEnv.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

using namespace qorvel::sqllib;

namespace {

// A result without rows, a statement and a raw connection that answer at once.
class EmptyRows : public qvSQLResultSet {
    class NoColumns : public qvSQLResultSetMetaData {
        int32_t getColumnCount() override { return 0; }
        std::string getColumnName(int32_t) override { return {}; }
        qvSQLColumnType getColumnType(int32_t) override { return qvSQLColumnType::Other; }
    } gMeta;

public:
    bool next() override { return false; }
    bool first() override { return false; }
    bool last() override { return false; }
    bool absolute(int32_t) override { return false; }
    int32_t getRow() override { return 0; }
    qvSQLResultSetMetaData& getMetaData() override { return gMeta; }
    std::optional<std::string> getString(const std::string&) override { return {}; }
    int8_t getByte(const std::string&) override { return 0; }
    int32_t getInt(const std::string&) override { return 0; }
    int64_t getLong(const std::string&) override { return 0; }
    float getFloat(const std::string&) override { return 0; }
    double getDouble(const std::string&) override { return 0; }
    std::optional<std::vector<uint8_t>> getBytes(const std::string&) override { return {}; }
    std::optional<int64_t> getTimestamp(const std::string&) override { return {}; }
    std::shared_ptr<qvSQLBlob> getBlob(const std::string&) override { return nullptr; }
    std::optional<std::string> getClob(const std::string&) override { return {}; }
    void close() override {}
};

class InstantStatement : public qvSQLStatement {
public:
    std::unique_ptr<qvSQLResultSet> executeQuery(const std::string&) override {
        return std::make_unique<EmptyRows>();
    }
    int32_t executeUpdate(const std::string&) override { return 0; }
    void setFetchDirection(int32_t) override {}
    void setFetchSize(int32_t) override {}
    void setTimeLimitMs(int32_t) override {}
    void close() override {}
};

class IdleConnection : public qvSQLRawConnection {
public:
    std::unique_ptr<qvSQLStatement> createStatement() override {
        return std::make_unique<InstantStatement>();
    }
    std::unique_ptr<qvSQLStatement> createStatement(int32_t, int32_t) override {
        return createStatement();
    }
    bool getAutoCommit() override { return true; }
    void setAutoCommit(bool) override {}
    void commit() override {}
    void rollback() override {}
    void close() override {}
    void setTimeLimitMs(int32_t) override {}
    bool isBroken() override { return false; }
    std::shared_ptr<qvSQLWritableBlob> createWritableBlob(std::string&) override { return nullptr; }
};

class IdleDriver : public qvSQLDriver {
public:
    bool acceptsURL(const std::string& url) override { return url == "idle:"; }
    std::unique_ptr<qvSQLRawConnection> connect(const std::string&,
                                                const std::optional<std::string>&,
                                                const std::optional<std::string>&,
                                                const qvSQLConnectOptions&) override {
        return std::make_unique<IdleConnection>();
    }
};

struct GetterWorld {
    std::unique_ptr<qvSQLConnectionHolder> pool;
    std::shared_ptr<qvSQLConnectionTarget> target;
    GetterWorld() {
        qorvel::commons::qorvelSettings::getObj()->gShowInternalErrors = false;
        qvSQLDriverManager::registerDriverClass("bench.IdleDriver",
                                                [] { return std::make_shared<IdleDriver>(); });
        qvSQLSettings::getObj()->gDriverClassName = "bench.IdleDriver";
        pool = std::make_unique<qvSQLConnectionHolder>();
        target = qvSQLConnectionTarget::create("idle", "idle:", std::nullopt, std::nullopt,
                                               &qvDatabaseType::Postgres);
    }
};

GetterWorld& getterWorld() {
    static GetterWorld* world = new GetterWorld();
    return *world;
}

void getterCycle(benchmark::State& state, bool traces) {
    GetterWorld& w = getterWorld();
    if (state.thread_index() == 0)
        qvSQLSettings::getObj()->gDBConnectionsToHoldCreationInfo = traces;
    for (auto _ : state) {
        qvSQLConnectionGetter g(*w.pool, w.target);
        benchmark::DoNotOptimize(g.getDBConnection().get());
        g.free();
    }
}

void BM_GetterCycle_TracesOff(benchmark::State& state) {
    getterCycle(state, false);
}
void BM_GetterCycle_TracesOn(benchmark::State& state) {
    getterCycle(state, true);
}
BENCHMARK(BM_GetterCycle_TracesOff)->ThreadRange(1, 32)->UseRealTime();
BENCHMARK(BM_GetterCycle_TracesOn)->ThreadRange(1, 32)->UseRealTime();

// The peer: a plain pool of the same objects.
void BM_MutexDequeCycle(benchmark::State& state) {
    static std::mutex lock;
    static std::deque<std::shared_ptr<int>>* idle = [] {
        auto* d = new std::deque<std::shared_ptr<int>>();
        for (int i = 0; i < 64; ++i)
            d->push_back(std::make_shared<int>(i));
        return d;
    }();
    for (auto _ : state) {
        std::shared_ptr<int> taken;
        {
            std::lock_guard<std::mutex> g(lock);
            taken = std::move(idle->front());
            idle->pop_front();
        }
        benchmark::DoNotOptimize(taken.get());
        std::lock_guard<std::mutex> g(lock);
        idle->push_back(std::move(taken));
    }
}
BENCHMARK(BM_MutexDequeCycle)->ThreadRange(1, 32)->UseRealTime();

// The peer doing the bookkeeping the pool must: a coarse clock read for the freshness test,
// the search of the idle list for the target, an owner record kept on the connection (a
// spare reused as the pool does), and the idle mark, all under one std::mutex. The fuller
// peer also makes the calls the pool cannot skip: the connection is shared and moves between
// the idle list and its taker, the taker's handle hands out a copy (as getDBConnection does),
// and the raw connection is asked through its interface whether it is broken when taken, and
// whether it is broken and in autocommit when given back.
struct PeerOwner {
    const void* owner;
};
struct PeerConnection {
    const void* target;
    std::unique_ptr<qvSQLRawConnection> raw = std::make_unique<IdleConnection>();
    std::atomic<bool> idle{true};
    int owners = 0;
    int64_t lastUsedMs = 0;
    std::vector<std::shared_ptr<PeerOwner>> records;
    std::shared_ptr<PeerOwner> spare;
};

int64_t coarseNowMs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

template <bool kFuller>
void peerCycle(benchmark::State& state) {
    using Handle = std::conditional_t<kFuller, std::shared_ptr<PeerConnection>, PeerConnection*>;
    struct Idle {
        const void* target;
        Handle connection;
    };
    static std::mutex lock;
    static const int kTarget = 0;
    static std::deque<Idle>* idle = [] {
        auto* d = new std::deque<Idle>();
        for (int i = 0; i < 64; ++i) {
            Handle c;
            if constexpr (kFuller)
                c = std::make_shared<PeerConnection>();
            else
                c = new PeerConnection();
            c->target = &kTarget;
            c->records.reserve(4);
            d->push_back({&kTarget, std::move(c)});
        }
        return d;
    }();
    const int self = 0;
    for (auto _ : state) {
        const int64_t now = coarseNowMs();
        Handle c{};
        std::shared_ptr<PeerOwner> record;
        {
            std::lock_guard<std::mutex> g(lock);
            for (auto it = idle->begin(); it != idle->end(); ++it) {
                if (it->target == &kTarget) {
                    c = std::move(it->connection);
                    idle->erase(it);
                    break;
                }
            }
            benchmark::DoNotOptimize(now - c->lastUsedMs > 60000);
            ++c->owners;
            if (c->spare && c->spare.use_count() == 1) {
                record = std::move(c->spare);
                record->owner = &self;
            } else {
                record = std::make_shared<PeerOwner>(PeerOwner{&self});
            }
            c->records.push_back(record);
        }
        c->idle.store(false, std::memory_order_relaxed);
        if constexpr (kFuller) {
            if (c->raw->isBroken())
                state.SkipWithError("broken");
            Handle handed = c;
            benchmark::DoNotOptimize(handed.get());
        } else {
            benchmark::DoNotOptimize(c);
        }
        std::lock_guard<std::mutex> g(lock);
        --c->owners;
        for (auto it = c->records.begin(); it != c->records.end(); ++it) {
            if (*it == record) {
                c->spare = std::move(*it);
                c->records.erase(it);
                break;
            }
        }
        record.reset();
        bool ready = c->owners == 0;
        if constexpr (kFuller)
            ready = ready && !c->raw->isBroken() && c->raw->getAutoCommit();
        if (ready) {
            c->idle.store(true, std::memory_order_relaxed);
            const void* target = c->target;
            idle->push_back({target, std::move(c)});
        }
    }
}

void BM_SameWorkPeerCycle(benchmark::State& state) {
    peerCycle<false>(state);
}
void BM_FullerPeerCycle(benchmark::State& state) {
    peerCycle<true>(state);
}
BENCHMARK(BM_SameWorkPeerCycle)->ThreadRange(1, 32)->UseRealTime();
BENCHMARK(BM_FullerPeerCycle)->ThreadRange(1, 32)->UseRealTime();

// ---- SELECT 1 on PostgreSQL ----

void BM_Select1_RawLibpq(benchmark::State& state) {
    auto env = pgEnv();
    if (env.empty()) {
        state.SkipWithError("NV_PG_ENV not set");
        return;
    }
    const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char* values[] = {env["NV_PG_HOST"].c_str(),     env["NV_PG_PORT"].c_str(),
                            env["NV_PG_DATABASE"].c_str(), env["NV_PG_USER"].c_str(),
                            env["NV_PG_PASSWORD"].c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    for (auto _ : state) {
        PGresult* r = PQexecParams(conn, "SELECT 1", 0, nullptr, nullptr, nullptr, nullptr, 0);
        benchmark::DoNotOptimize(PQgetvalue(r, 0, 0));
        PQclear(r);
    }
    PQfinish(conn);
}
BENCHMARK(BM_Select1_RawLibpq)->UseRealTime();

std::shared_ptr<qvSQLConnectionTarget> pgTarget() {
    auto env = pgEnv();
    if (env.empty())
        return nullptr;
    pg::registerPostgresDriver();
    qvSQLDriverManager::loadDriver(pg::POSTGRES_DRIVER_CLASS);
    return qvSQLConnectionTarget::create("bench",
                                         "jdbc:postgresql://" + env["NV_PG_HOST"] + ":" +
                                             env["NV_PG_PORT"] + "/" + env["NV_PG_DATABASE"],
                                         env["NV_PG_USER"], env["NV_PG_PASSWORD"],
                                         &qvDatabaseType::Postgres);
}

// Statement, query, first row and its value on one raw connection of the layer.
void BM_Select1_Layer(benchmark::State& state) {
    auto target = pgTarget();
    if (!target) {
        state.SkipWithError("NV_PG_ENV not set");
        return;
    }
    auto conn = qvSQLDriverManager::openConnection(*target->getConnectionStr(),
                                                   target->getUserName(), target->getPassword());
    for (auto _ : state) {
        auto st = conn->createStatement();
        auto rs = st->executeQuery("SELECT 1");
        benchmark::DoNotOptimize(rs->next());
        benchmark::DoNotOptimize(rs->getInt("?column?"));
    }
}
BENCHMARK(BM_Select1_Layer)->UseRealTime();

// The whole road: take a pooled connection, run the query, give it back.
void BM_Select1_LayerWithGetter(benchmark::State& state) {
    auto target = pgTarget();
    if (!target) {
        state.SkipWithError("NV_PG_ENV not set");
        return;
    }
    qvSQLSettings::getObj()->gDriverClassName = pg::POSTGRES_DRIVER_CLASS;
    qvSQLSettings::getObj()->gDBConnectionsToHoldCreationInfo = false;
    qvSQLConnectionHolder pool;
    for (auto _ : state) {
        qvSQLConnectionGetter g(pool, target);
        auto rs =
            g.getDBConnection()->getRawConnection().createStatement()->executeQuery("SELECT 1");
        benchmark::DoNotOptimize(rs->next());
        benchmark::DoNotOptimize(rs->getInt("?column?"));
        g.free();
    }
}
BENCHMARK(BM_Select1_LayerWithGetter)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
