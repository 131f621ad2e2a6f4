// The PostgreSQL and Firebird literal bodies against a byte-at-a-time model of their rule, over
// random texts: quotes doubled, NUL as the character function, UTF-8 kept as it is, invalid
// UTF-8 refused with the output left as it was.
#include "commons/qvUtf8.h"
#include "commons/sqllib/qvSQLComn.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace qorvel::sqllib;

namespace {

// nullopt where the text is not valid UTF-8.
std::optional<std::string> modelLiteral(bool postgres, const std::string& text) {
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp;
        const size_t len = qorvel::commons::utf8Decode(text, pos, cp);
        if (len == 0)
            return std::nullopt;
        pos += len;
    }
    std::string out;
    for (char c : text) {
        if (c == '\'')
            out += "''";
        else if (c == 0)
            out += postgres ? "'||CHR(0 )||'" : "'||ASCII_CHAR(0)||'";
        else
            out += c;
    }
    return out;
}

// Pieces chosen so runs of plain letters, quote runs, NULs, multi-byte characters and stray
// high bytes meet at every offset of an eight-byte word.
std::string randomText(std::mt19937& rng, size_t pieces) {
    static const std::string kPieces[] = {
        "a",
        "bcdefgh",
        "ijklmnopqrstuvw",
        "'",
        "''''''''",
        std::string(1, '\0'),
        "\\",
        "\n",
        "\xC3\xA9",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80",
        "\x80",
        "\xC3",
        "\xED\xA0\x80",
        "\xFF",
    };
    // The invalid pieces are rare so that most texts are escaped to the end.
    std::discrete_distribution<size_t> pick(
        {30, 20, 20, 10, 4, 3, 3, 3, 4, 4, 3, 0.05, 0.05, 0.05, 0.05});
    std::string s;
    for (size_t i = 0; i < pieces; ++i)
        s += kPieces[pick(rng)];
    return s;
}

}  // namespace

TEST(SqlEscapeRandom, MatchesTheByteRule) {
    std::mt19937 rng(2024);
    std::uniform_int_distribution<size_t> small(0, 40);
    int refused = 0, escaped = 0;
    for (int round = 0; round < 4000; ++round) {
        // Now and then a text long enough to pass the escaper's block of output several times.
        const size_t pieces = round % 50 == 0 ? 3000 : small(rng);
        const std::string text = randomText(rng, pieces);
        for (auto* kind : {&qvDatabaseType::Postgres, &qvDatabaseType::Firebird}) {
            const auto expected = modelLiteral(kind == &qvDatabaseType::Postgres, text);
            std::string out = "prefix ";
            if (expected) {
                qvSQLComn::appendEscapedForSql(kind, text, out);
                ASSERT_EQ(out, "prefix " + *expected) << testing::PrintToString(text);
                ++escaped;
            } else {
                EXPECT_THROW(qvSQLComn::appendEscapedForSql(kind, text, out), std::invalid_argument)
                    << testing::PrintToString(text);
                ASSERT_EQ(out, "prefix ");
                ++refused;
            }
        }
    }
    // Both outcomes were exercised.
    EXPECT_GT(refused, 100);
    EXPECT_GT(escaped, 1000);
}

// Every lead byte at the edges of UTF-8's ranges followed by up to three bytes at the edges of
// the continuation range (and a letter, a quote and a lead), after 0 to 8 letters (so that it
// lies whole in a word, across two words, or in the last partial word), with and without
// letters after it: refused exactly where the model refuses, escaped as it escapes.
TEST(SqlEscapeRandom, EdgeSequencesAtEveryOffset) {
    const std::string kLeads(
        "\x00\x27\x61\x7F\x80\xBF\xC0\xC1\xC2\xDF\xE0\xE1\xEC\xED\xEE\xEF"
        "\xF0\xF1\xF3\xF4\xF5\xFF",
        22);
    const std::string kNext("\x27\x61\x7F\x80\x8F\x90\x9F\xA0\xBF\xC2", 10);
    std::vector<std::string> sequences;
    for (char lead : kLeads) {
        sequences.push_back(std::string(1, lead));
        // Four bytes only after the leads of four-byte forms (and those that cannot lead).
        const size_t depths = static_cast<unsigned char>(lead) >= 0xF0 ? 3 : 2;
        for (size_t last = sequences.size() - 1, depth = 0; depth < depths; ++depth) {
            const size_t end = sequences.size();
            for (size_t i = last; i < end; ++i)
                for (char next : kNext)
                    sequences.push_back(sequences[i] + next);
            last = end;
        }
    }
    int refused = 0;
    for (const std::string& sequence : sequences) {
        for (size_t lead : {0, 5, 7, 8}) {
            for (const char* tail : {"", "xyz"}) {
                const std::string text = std::string(lead, 'p') + sequence + tail;
                const auto expected = modelLiteral(true, text);
                std::string out = "x";
                if (expected) {
                    qvSQLComn::appendEscapedForSql(&qvDatabaseType::Postgres, text, out);
                    ASSERT_EQ(out, "x" + *expected) << testing::PrintToString(text);
                } else {
                    ASSERT_THROW(
                        qvSQLComn::appendEscapedForSql(&qvDatabaseType::Postgres, text, out),
                        std::invalid_argument)
                        << testing::PrintToString(text);
                    ASSERT_EQ(out, "x");
                    ++refused;
                }
            }
        }
    }
    EXPECT_GT(refused, 0);
}

// Quotes, NULs and invalid bytes after a plain start longer than the escaper's block, and after
// several blocks of output: the same bytes as the model, or a refusal with out as it was.
TEST(SqlEscapeRandom, LongPlainStartsAndLateFaults) {
    const std::string plain(5000, 'a');
    const std::string cases[] = {
        plain + "'" + "\xC3\xA9",
        plain + std::string(1, '\0') + "b",
        plain + "\xC3",
        plain + "'" + std::string(9000, 'b') + "\xFF",
        std::string(9000, '\'') + "\xE2\x82",
        plain + "\xF0\x9F\x98\x80" + std::string(5000, '\'') + "\xF0\x9F\x98\x80",
    };
    for (const std::string& text : cases) {
        for (auto* kind : {&qvDatabaseType::Postgres, &qvDatabaseType::Firebird}) {
            const auto expected = modelLiteral(kind == &qvDatabaseType::Postgres, text);
            std::string out = "prefix ";
            if (expected) {
                qvSQLComn::appendEscapedForSql(kind, text, out);
                EXPECT_EQ(out, "prefix " + *expected) << text.size();
            } else {
                EXPECT_THROW(qvSQLComn::appendEscapedForSql(kind, text, out), std::invalid_argument)
                    << text.size();
                EXPECT_EQ(out, "prefix ");
            }
        }
    }
}
