// Tokens cut at delimiters: the adapter's documented cases, a cap on undelimited bytes, and the
// same tokens however the stream is split into reads.
#include "commons/asyncserversock/DelimiterSplitter.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <thread>
#include <vector>

using qorvel::asyncserversock::DelimiterSet;
using qorvel::asyncserversock::DelimiterSplitter;
using qorvel::commons::qvBString;

namespace {

// Tests the cutting of tokens without a server: bytes are fed in as a series of reads, and the
// tokens and the bytes left waiting are compared. split() sends the same reads through two
// splitters, one handing out token objects and one handing out views, and expects them to agree.
// The table tests go through split(); the later ones feed a splitter directly to check the cap, a
// long stream and tokens that outlive the sink call.
std::shared_ptr<const DelimiterSet> delims(const std::vector<std::string>& list) {
    std::vector<qvBString> b;
    for (const auto& s : list) {
        qvBString q;
        q.addStringAsBytes(s);
        b.push_back(q);
    }
    return std::make_shared<DelimiterSet>(b);
}

using Tokens = std::vector<std::string>;

struct Outcome {
    std::vector<std::string> tokens;
    // Bytes still waiting in the splitter after the last read, neither delivered in a token nor
    // used up as a delimiter.
    size_t left = 0;
};

// Through both sinks: token objects and views must give the same tokens.
Outcome split(const std::vector<std::string>& list, bool pass,
              const std::vector<std::string>& reads, size_t cap = 1 << 20) {
    DelimiterSplitter s(delims(list), pass, cap);
    DelimiterSplitter viewed(delims(list), pass, cap);
    Outcome r;
    Tokens views;
    for (const auto& piece : reads) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
        bool ok =
            s.feed(bytes, piece.size(), [&](qvBString t) { r.tokens.push_back(t.asString()); });
        EXPECT_TRUE(ok);
        ok = viewed.feedViews(bytes, piece.size(), [&](std::span<const uint8_t> t) {
            // A span does not own its bytes, so they are copied inside the sink and not kept as a
            // view.
            views.emplace_back(t.begin(), t.end());
        });
        EXPECT_TRUE(ok);
    }
    r.left = s.pendingBytes();
    EXPECT_EQ(views, r.tokens);
    EXPECT_EQ(viewed.pendingBytes(), r.left);
    return r;
}

}  // namespace

TEST(DelimiterSplitter, DocumentedCases) {
    struct Case {
        const char* what;
        // The order matters when two delimiters start at the same byte: the later entry wins. For
        // "ab\r\nc", CR then CR LF cuts at CR LF and leaves "c", one byte; the other order cuts at
        // CR and leaves "\nc", two bytes. With different starts the earlier one wins, whatever the
        // order. Empty entries match nothing.
        std::vector<std::string> delims;
        bool pass;
        std::vector<std::string> reads;
        Tokens tokens;
        size_t left;
    };
    const std::vector<Case> cases = {
        {"LF over two chunks", {"\n"}, false, {"ab", "c\nd\n"}, {"abc", "d"}, 0},
        {"with delimiter", {"\n"}, true, {"ab", "c\nd\n"}, {"abc\n", "d\n"}, 0},
        {"empty token", {"\n"}, false, {"a\n\nb\n"}, {"a", "", "b"}, 0},
        {"split delimiter", {"\r\n"}, false, {"ab\r", "\nc"}, {"ab"}, 1},
        {"later entry wins at one place", {"\r", "\r\n"}, false, {"ab\r\nc"}, {"ab"}, 1},
        {"the other order", {"\r\n", "\r"}, false, {"ab\r\nc"}, {"ab"}, 2},
        {"earlier start wins", {"\n", "\r\n"}, false, {"ab\r\n"}, {"ab"}, 0},
        {"no delimiters", {}, false, {"ab\ncd"}, {}, 5},
        {"only empty delimiters", {"", ""}, false, {"ab\ncd"}, {}, 5},
        {"leftover waits", {"fu"}, true, {"afubf", "ucc"}, {"afu", "bfu"}, 2},
        {"one byte beside an empty one", {"", ";"}, true, {"a;", ";b", ";c"}, {"a;", ";", "b;"}, 1},
        {"one byte and a longer one", {";", ";;"}, false, {"a;;b;", "c"}, {"a", "b"}, 1},
    };
    for (const auto& c : cases) {
        Outcome r = split(c.delims, c.pass, c.reads);
        EXPECT_EQ(r.tokens, c.tokens) << c.what;
        EXPECT_EQ(r.left, c.left) << c.what;
    }
}

TEST(DelimiterSplitter, LongerDelimiterCompletedLaterIsConsumedWithTheToken) {
    // "ab\r" then "\nc": the token is delivered at once; the LF completes CR LF and goes with it.
    Outcome r = split({"\r", "\r\n"}, false, {"ab\r"});
    EXPECT_EQ(r.tokens, Tokens{"ab"});
    r = split({"\r", "\r\n"}, false, {"ab\r", "\nc\r", "x"});
    // "ab" goes out at the first CR. The LF that opens the next read belongs to that delimiter, so
    // the second token is "c" and not "\nc". The x then settles the second CR as complete and is
    // the one byte left.
    EXPECT_EQ(r.tokens, (Tokens{"ab", "c"}));
    EXPECT_EQ(r.left, 1u);
    // With the delimiter attached, the token waits until its delimiter is decided.
    r = split({"\r", "\r\n"}, true, {"ab\r"});
    // The CR might still grow into CR LF, and the token must carry whichever it turns out to be,
    // so nothing is delivered yet.
    EXPECT_EQ(r.tokens, Tokens{});
    r = split({"\r", "\r\n"}, true, {"ab\r", "\n"});
    EXPECT_EQ(r.tokens, Tokens{"ab\r\n"});
    // An x cannot continue the CR, so the shorter delimiter stands and the token goes out with it.
    r = split({"\r", "\r\n"}, true, {"ab\r", "x"});
    EXPECT_EQ(r.tokens, Tokens{"ab\r"});
}

TEST(DelimiterSplitter, SameTokensHoweverTheStreamIsSplit) {
    struct Case {
        std::vector<std::string> delims;
        std::string stream;
    };
    const std::vector<Case> cases = {
        {{"\r", "\r\n"}, "ab\r\nc\r\r\n\rd\r"}, {{"\r\n", "\r"}, "ab\r\nc\r\r\nd"},
        {{"\n", "\r\n"}, "a\r\nb\n\r\r\nc"},    {{"abcd", "c"}, "xabcdyczabcab"},
        {{"fu", "f", "fuu"}, "afuubffuufu"},    {{"aa", "aaa"}, "aaaaaaabaaa"},
    };
    for (const auto& c : cases) {
        for (bool pass : {false, true}) {
            Outcome whole = split(c.delims, pass, {c.stream});
            // A stream of n bytes has n - 1 places to cut and so 2^(n - 1) ways to be split; the
            // longest here, 13 bytes, gives 4096. The shift in the loop needs n between 1 and 32,
            // and each added byte doubles the work.
            size_t n = c.stream.size();
            // Every way of cutting the stream into reads.
            for (uint32_t cuts = 0; cuts < (1u << (n - 1)); ++cuts) {
                std::vector<std::string> reads;
                size_t start = 0;
                for (size_t i = 1; i < n; ++i) {
                    // Bit i - 1 stands for a cut before byte i. For "abc", cuts = 2 sets bit 1 and
                    // gives the reads "ab" and "c", while cuts = 0 leaves the stream whole.
                    if (cuts & (1u << (i - 1))) {
                        reads.push_back(c.stream.substr(start, i - start));
                        start = i;
                    }
                }
                reads.push_back(c.stream.substr(start));
                Outcome r = split(c.delims, pass, reads);
                // ASSERT stops at the first split that differs, where EXPECT could print thousands
                // of failures with the same cause.
                ASSERT_EQ(r.tokens, whole.tokens)
                    << c.stream.size() << " bytes, cuts " << cuts << ", pass " << pass;
            }
        }
    }
}

TEST(DelimiterSplitter, UndelimitedBytesAreCapped) {
    DelimiterSplitter s(delims({"\n"}), false, 1000);
    std::string chunk(600, 'a');
    // FAIL returns from the function around it, which must be void; here it leaves only the
    // lambda, and the test goes on.
    auto none = [](qvBString) { FAIL() << "no token expected"; };
    EXPECT_TRUE(s.feed(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), none));
    // The first 600 bytes stay under the cap of 1000; with these the total would be 1200, so feed
    // returns false.
    EXPECT_FALSE(s.feed(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), none));
}

TEST(DelimiterSplitter, LongStreamsKeepTheBufferSmall) {
    // Many tokens through one splitter: the delivered front is dropped as it grows.
    DelimiterSplitter s(delims({"\r\n"}), false, 1 << 20);
    std::string token(100, 'z');
    token += "\r\n";
    size_t count = 0;
    // 20000 tokens of 102 bytes make 2,040,000 bytes, nearly twice the cap of 1,048,576. If
    // delivered bytes still counted towards the cap, feed would fail partway.
    for (int i = 0; i < 20000; ++i)
        ASSERT_TRUE(
            s.feed(reinterpret_cast<const uint8_t*>(token.data()), token.size(), [&](qvBString t) {
                EXPECT_EQ(t.getContentLength(), 100);
                ++count;
            }));
    EXPECT_EQ(count, 20000u);
    EXPECT_EQ(s.pendingBytes(), 0u);
}

TEST(DelimiterSplitter, TokensTheSinkKeepsAreNeverOverwritten) {
    // Every other token is kept (one of them moved to another thread and dropped there); the
    // later tokens must not change a kept one, whatever their sizes.
    DelimiterSplitter s(delims({"\n"}), false, 1 << 20);
    const std::string stream = "first\nsecond\n" + std::string(5000, 'x') + "\nthird\nfourth\n";
    std::vector<qvBString> kept;
    std::vector<std::string> seen;
    int n = 0;
    ASSERT_TRUE(
        s.feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), [&](qvBString t) {
            // The text is copied before the token may be moved into kept, since a moved-from token
            // need not hold it any more.
            seen.push_back(t.asString());
            // Keeps tokens 0, 2 and 4: "first", the 5000 x and "fourth". The other two are
            // destroyed when the sink returns, while the kept ones still hold their bytes.
            if (n++ % 2 == 0)
                kept.push_back(std::move(t));
        }));
    // The thread owns the moved token "fourth" and destroys it as it ends. pop_back then removes
    // the emptied element, which leaves two tokens to compare.
    std::thread([moved = std::move(kept.back())] {}).join();
    kept.pop_back();
    ASSERT_EQ(seen, (Tokens{"first", "second", std::string(5000, 'x'), "third", "fourth"}));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].asString(), "first");
    EXPECT_EQ(kept[1].asString(), std::string(5000, 'x'));
}
