// escapeForSql beside PQescapeStringConn, the IN-list generator beside plain appends of the same
// text, and a cache lookup beside a plain loop over vector<vector<string>>.
#include "commons/IntList.h"
#include "commons/sqllib/CQueryCache.h"
#include "commons/sqllib/qvSQLComn.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <charconv>
#include <random>
#include <string>
#include <vector>

using namespace qorvel::sqllib;

namespace {

// Letters with the given share of special characters (quote, line feed, backslash, percent).
std::string makeText(size_t size, double specialShare) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pick(0, 1);
    const char specials[] = {'\'', '\n', '\\', '%'};
    std::string s;
    s.reserve(size);
    for (size_t i = 0; i < size; ++i)
        s += pick(rng) < specialShare ? specials[i % 4] : static_cast<char>('a' + i % 26);
    return s;
}

// libpq needs a connection object for the escaping rules; one that never connected serves
// (escaping does not talk to the server).
PGconn* offlineConn() {
    static PGconn* conn = PQconnectdb("host=/nonexistent-socket-dir connect_timeout=1");
    return conn;
}

void escapeOurs(benchmark::State& state, const std::string& text) {
    std::string out;
    for (auto _ : state) {
        out.clear();
        qvSQLComn::appendEscapedForSql(&qvDatabaseType::Postgres, text, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(static_cast<int64_t>(text.size()));
}

void escapeLibpq(benchmark::State& state, const std::string& text) {
    std::vector<char> out(text.size() * 2 + 1);
    int error = 0;
    for (auto _ : state) {
        size_t n = PQescapeStringConn(offlineConn(), out.data(), text.data(), text.size(), &error);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(static_cast<int64_t>(text.size()));
}

void BM_Escape_Ours_1pct(benchmark::State& s) {
    escapeOurs(s, makeText(static_cast<size_t>(s.range(0)), 0.01));
}
void BM_Escape_Libpq_1pct(benchmark::State& s) {
    escapeLibpq(s, makeText(static_cast<size_t>(s.range(0)), 0.01));
}
BENCHMARK(BM_Escape_Ours_1pct)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Complexity();
BENCHMARK(BM_Escape_Libpq_1pct)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Complexity();

// All special: quotes only (both double them), and the mix (CHR calls for us).
void BM_Escape_Ours_AllQuotes(benchmark::State& s) {
    escapeOurs(s, std::string(100 << 10, '\''));
}
void BM_Escape_Libpq_AllQuotes(benchmark::State& s) {
    escapeLibpq(s, std::string(100 << 10, '\''));
}
void BM_Escape_Ours_AllMixed(benchmark::State& s) {
    escapeOurs(s, makeText(100 << 10, 1.0));
}
void BM_Escape_Libpq_AllMixed(benchmark::State& s) {
    escapeLibpq(s, makeText(100 << 10, 1.0));
}
BENCHMARK(BM_Escape_Ours_AllQuotes);
BENCHMARK(BM_Escape_Libpq_AllQuotes);
BENCHMARK(BM_Escape_Ours_AllMixed);
BENCHMARK(BM_Escape_Libpq_AllMixed);

void BM_InClause_Ours(benchmark::State& state) {
    qorvel::commons::IntList values;
    for (int i = 0; i < 100000; ++i)
        values.add(i * 7);
    for (auto _ : state) {
        std::string sql = qvSQLComn::generateOraINClause(std::string("ID"), &values);
        benchmark::DoNotOptimize(sql.data());
    }
}
// The same text by plain appends over a vector.
void BM_InClause_PlainAppends(benchmark::State& state) {
    std::vector<int> values;
    for (int i = 0; i < 100000; ++i)
        values.push_back(i * 7);
    for (auto _ : state) {
        std::string sql = " (";
        for (size_t i = 0; i < values.size(); i += 2) {
            if (i > 0)
                sql += " OR ";
            sql += " (ID IN (";
            sql += std::to_string(values[i]);
            if (i + 1 < values.size()) {
                sql += ',';
                sql += std::to_string(values[i + 1]);
            }
            sql += "))";
        }
        sql += ')';
        benchmark::DoNotOptimize(sql.data());
    }
}
BENCHMARK(BM_InClause_Ours);
BENCHMARK(BM_InClause_PlainAppends);

std::vector<std::vector<std::string>> makeRows() {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 100000; ++i)
        rows.push_back({std::to_string(i), "name" + std::to_string(i), "c"});
    return rows;
}

// The match is the last row: every row is compared once.
void BM_CacheLookup_Ours(benchmark::State& state) {
    CQueryCache cache({"ID", "NAME", "CODE"}, makeRows(), -1);
    const std::optional<std::string> wanted = std::string("99999");
    for (auto _ : state) {
        int32_t i = cache.getLookupStringCursor(wanted, std::nullopt, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(i);
    }
}
void BM_CacheLookup_PlainLoop(benchmark::State& state) {
    auto rows = makeRows();
    const std::string wanted = "99999";
    for (auto _ : state) {
        int32_t found = -1;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i][0] == wanted) {
                found = static_cast<int32_t>(i);
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_CacheLookup_Ours);
BENCHMARK(BM_CacheLookup_PlainLoop);

}  // namespace

BENCHMARK_MAIN();
