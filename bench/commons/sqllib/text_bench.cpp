// escapeForSql beside PQescapeStringConn on a live UTF-8 session (long texts of letters and
// specials; short texts of four scripts), the IN-list generator beside plain appends of the same
// text, and a cache lookup beside a plain loop over vector<vector<string>>. The libpq rows need a
// running server: NV_PG_ENV names the env file of tests/commons/sqllib/pg_server.sh (without it
// they are skipped).
#include "commons/IntList.h"
#include "commons/sqllib/CQueryCache.h"
#include "commons/sqllib/qvSQLComn.h"

#include "PgEnv.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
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

// libpq escapes by the rules of the session it is connected to: a live UTF-8 session with
// standard_conforming_strings on (the rules the library writes for), reached over the server's
// unix socket. Null without a server.
PGconn* liveConn() {
    static PGconn* conn = [] {
        auto env = pgEnv();
        if (env.empty())
            return static_cast<PGconn*>(nullptr);
        const char* keys[] = {"host", "port", "dbname", "user", "password", "client_encoding",
                              nullptr};
        const char* values[] = {env["NV_PG_DIR"].c_str(),
                                env["NV_PG_PORT"].c_str(),
                                env["NV_PG_DATABASE"].c_str(),
                                env["NV_PG_USER"].c_str(),
                                env["NV_PG_PASSWORD"].c_str(),
                                "UTF8",
                                nullptr};
        PGconn* c = PQconnectdbParams(keys, values, 0);
        if (PQstatus(c) != CONNECTION_OK ||
            std::string_view(PQparameterStatus(c, "standard_conforming_strings")) != "on") {
            PQfinish(c);
            return static_cast<PGconn*>(nullptr);
        }
        return c;
    }();
    return conn;
}

// Both sides check the same bytes: a text either side refuses, or that they escape to
// different bytes, fails the row.
bool sameOutcome(const std::string& text) {
    std::string ours;
    bool oursOk = true;
    try {
        qvSQLComn::appendEscapedForSql(&qvDatabaseType::Postgres, text, ours);
    } catch (const std::invalid_argument&) {
        oursOk = false;
    }
    std::vector<char> theirs(text.size() * 2 + 1);
    int error = 0;
    size_t n = PQescapeStringConn(liveConn(), theirs.data(), text.data(), text.size(), &error);
    return oursOk && error == 0 && ours == std::string_view(theirs.data(), n);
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
    PGconn* conn = liveConn();
    if (conn == nullptr) {
        state.SkipWithError("no live PostgreSQL: NV_PG_ENV not set or the server not reached");
        return;
    }
    if (!sameOutcome(text)) {
        state.SkipWithError("the two sides disagree on this text");
        return;
    }
    std::vector<char> out(text.size() * 2 + 1);
    int error = 0;
    int64_t refused = 0;
    for (auto _ : state) {
        size_t n = PQescapeStringConn(conn, out.data(), text.data(), text.size(), &error);
        refused += error;
        benchmark::DoNotOptimize(n);
    }
    state.counters["refused"] = static_cast<double>(refused);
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

// ---- short values, as real rows carry them ----

// A sentence of each script, repeated and cut at a character boundary to the row's size, the
// rest filled with ASCII letters; the ASCII text has a quote at byte 17.
enum class Script { Ascii, Cyrillic, Cjk, Emoji };

std::string shortText(Script script, size_t size) {
    const char* sentence = "";
    switch (script) {
        case Script::Ascii:
            sentence = "Order 4711 for O'Neil: two blue lamps, one chair; deliver by Friday. ";
            break;
        case Script::Cyrillic:
            sentence = "Заказ для Ольги: две синие лампы и один стул, доставка в пятницу. ";
            break;
        case Script::Cjk:
            sentence = "订单：两盏蓝色台灯和一把椅子，星期五送达。";
            break;
        case Script::Emoji:
            sentence = "🎉🚀🌍🔥💡📦🍕🎂";
            break;
    }
    const std::string_view s(sentence);
    std::string out;
    for (size_t at = 0;;) {
        size_t len = 1;
        const auto lead = static_cast<unsigned char>(s[at]);
        if (lead >= 0xF0)
            len = 4;
        else if (lead >= 0xE0)
            len = 3;
        else if (lead >= 0xC0)
            len = 2;
        if (out.size() + len > size)
            break;
        out.append(s.substr(at, len));
        at = (at + len) % s.size();
    }
    while (out.size() < size)
        out += 'x';
    return out;
}

void BM_EscapeShort_Ours(benchmark::State& state, Script script) {
    escapeOurs(state, shortText(script, static_cast<size_t>(state.range(0))));
}
void BM_EscapeShort_Libpq(benchmark::State& state, Script script) {
    escapeLibpq(state, shortText(script, static_cast<size_t>(state.range(0))));
}
void shortSizes(benchmark::internal::Benchmark* b) {
    for (int size : {8, 16, 40, 100, 300})
        b->Arg(size);
}
BENCHMARK_CAPTURE(BM_EscapeShort_Ours, ascii, Script::Ascii)->Apply(shortSizes);
BENCHMARK_CAPTURE(BM_EscapeShort_Libpq, ascii, Script::Ascii)->Apply(shortSizes);
BENCHMARK_CAPTURE(BM_EscapeShort_Ours, cyrillic, Script::Cyrillic)->Apply(shortSizes);
BENCHMARK_CAPTURE(BM_EscapeShort_Libpq, cyrillic, Script::Cyrillic)->Apply(shortSizes);
BENCHMARK_CAPTURE(BM_EscapeShort_Ours, cjk, Script::Cjk)->Apply(shortSizes);
BENCHMARK_CAPTURE(BM_EscapeShort_Libpq, cjk, Script::Cjk)->Apply(shortSizes);
BENCHMARK_CAPTURE(BM_EscapeShort_Ours, emoji, Script::Emoji)->Apply(shortSizes);
BENCHMARK_CAPTURE(BM_EscapeShort_Libpq, emoji, Script::Emoji)->Apply(shortSizes);

// The refusal of invalid UTF-8 (an exception each) beside libpq's error flag.
void BM_EscapeInvalid_Ours(benchmark::State& state) {
    const std::string text = "abc\xC3(def";
    std::string out;
    int64_t refused = 0;
    for (auto _ : state) {
        try {
            qvSQLComn::appendEscapedForSql(&qvDatabaseType::Postgres, text, out);
        } catch (const std::invalid_argument&) {
            ++refused;
        }
    }
    state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_EscapeInvalid_Ours);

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
