/*
 * Pins down the exact text that Log writes and the conditions under which it writes anything. Most
 * tests create a capture, set the display threshold, log through Log or LogBind and compare the
 * captured lines with strings built on kStamp. The threshold, the time zone and the system log
 * switch are process-wide, so a test that depends on one sets it itself. Other tests call the tag,
 * time stamp and hexdump helpers directly.
 */
#include "log2/Log.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "support/LogCapture.h"

namespace norvane::log2 {
namespace {

using testsupport::FixedTimeLogCapture;

// The text of 1425719103042 ms in UTC, as the time stamp table below also lists it.
constexpr const char* kStamp = "2015Mar07-090503.042";

TEST(LogTagTest, ConcatJoinsWithSlashAndMkKeepsName) {
    LogTag tag = LogTag::mk("Socketeer");
    EXPECT_EQ(tag.getName(), "Socketeer");
    EXPECT_EQ(tag.concat("sock").getName(), "Socketeer/sock");
    EXPECT_EQ(tag.concat("a").concat("b").getName(), "Socketeer/a/b");
    // concat returns a new tag; the one it is called on keeps its name.
    EXPECT_EQ(tag.getName(), "Socketeer");
}

TEST(LogTimeStampTest, FormatsTightPatternInLocalZone) {
    FixedTimeLogCapture cap;
    struct Case {
        int64_t millis;
        const char* text;
    };
    // The row for -1 needs rounding towards the past: it is 999 ms into the second before the
    // epoch, not a negative millisecond. The others cover the last millisecond of a year and the
    // leap day of 2000.
    const Case cases[] = {
        {0, "1970Jan01-000000.000"},
        {-1, "1969Dec31-235959.999"},
        {1425719103042, "2015Mar07-090503.042"},
        {1735689599999, "2024Dec31-235959.999"},
        {951825600500, "2000Feb29-120000.500"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Log::formatTimeStamp(c.millis), c.text) << c.millis;

    // POSIX zone strings count westwards, so "EET-2" lies two hours east of UTC, and without a
    // daylight rule the offset holds all year. tzset has to follow for the change to take effect.
    setenv("TZ", "EET-2", 1);  // fixed +02:00
    tzset();
    EXPECT_EQ(Log::formatTimeStamp(0), "1970Jan01-020000.000");
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(LogLineTest, GoldenDebugLine) {
    FixedTimeLogCapture cap;
    Log::setDisplayPriority(Log::VERBOSE);
    Log::d(LogTag("Socketeer"), "Sent packet of " + std::to_string(12) + " bytes to server");
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0],
              std::string(kStamp) + " DEBG:Socketeer Sent packet of 12 bytes to server\n");
}

TEST(LogLineTest, EveryLetterAndFormUsesItsMark) {
    FixedTimeLogCapture cap;
    Log::setDisplayPriority(Log::VERBOSE);
    const std::vector<uint8_t> none;
    Log::v("T", "a");
    Log::d("T", "b");
    Log::i(LogTag("T"), "c");
    Log::w("T", "d");
    Log::e(LogTag("T"), "e");
    Log::wtf("T", "f");
    Log::processMessage(9, nullptr, "g", nullptr, std::nullopt);
    Log::processMessage(Log::INFO, nullptr, "", nullptr, std::nullopt);
    const std::string s(kStamp);
    EXPECT_EQ(cap.lines(),
              (std::vector<std::string>{s + " VERB:T a\n", s + " DEBG:T b\n", s + " INFO:T c\n",
                                        s + " WARN:T d\n", s + " ERRR:T e\n", s + " ASRT:T f\n",
                                        s + " ????:g\n", s + " INFO:\n"}));
}

TEST(LogLineTest, ByteArrayFollowsOnNextLines) {
    FixedTimeLogCapture cap;
    const std::vector<uint8_t> abc = {0x41, 0x42, 0x0A};
    Log::i("Tag", "frame", abc);
    Log::i(LogTag("Tag"), "empty", std::vector<uint8_t>{});
    // A row always has 16 columns: three bytes are followed by 13 " --" fillers, and the text
    // column is padded with 13 spaces. 0x0A is not printable and shows as '-'.
    const std::string row = "0000 || 41 42 0a" +
                            [] {
                                std::string r;
                                for (int k = 0; k < 13; ++k)
                                    r += " --";
                                return r;
                            }() +
                            " || AB-" + std::string(13, ' ') + "\n";
    ASSERT_EQ(cap.lines().size(), 2u);
    // The row ends with its own line break and the log entry adds another, so a dump is followed
    // by an empty line. The text for an empty array gets just one.
    EXPECT_EQ(cap.lines()[0], std::string(kStamp) + " INFO:Tag frame\n" + row + "\n");
    EXPECT_EQ(cap.lines()[1], std::string(kStamp) + " INFO:Tag empty\nEmpty byte array\n");
}

TEST(LogLineTest, FailureAddsTypeMessageFramesAndCauses) {
    FixedTimeLogCapture cap;
    try {
        try {
            // The tab is there to be replaced: the trace is expected to show two spaces in its
            // place and to hold no tab at all.
            throw std::invalid_argument("inner\tcause");
        } catch (...) {
            // Throws an object of an unnamed library type derived from both runtime_error and
            // nested_exception. Its printed name varies by implementation, so the check below
            // looks just for "runtime_error", while the cause can be matched in full.
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (const std::exception& ex) {
        Log::e(LogTag("Tag"), "", ex);
    }
    ASSERT_EQ(cap.lines().size(), 1u);
    const std::string line = cap.lines()[0];
    const std::string head = std::string(kStamp) + " ERRR:Tag \n";
    ASSERT_EQ(line.substr(0, head.size()), head);
    EXPECT_NE(line.find("runtime_error"), std::string::npos) << line;
    EXPECT_NE(line.find(": outer\n"), std::string::npos) << line;
    EXPECT_NE(line.find("  at "), std::string::npos) << line;
    EXPECT_NE(line.find("Caused by: std::invalid_argument: inner  cause\n"), std::string::npos)
        << line;
    EXPECT_EQ(line.find('\t'), std::string::npos);
    // A null exception gives an empty string, not a failure.
    EXPECT_EQ(Log::getStackTraceString(nullptr), "");
}

TEST(LogThresholdTest, TableOfThresholdsAndPriorities) {
    struct Case {
        int32_t threshold;
        int32_t priority;
        bool written;
    };
    // A line is written when its priority is at least the threshold, so the rows include the equal
    // pairs (6 with ERROR, 7 with ASSERT) and the values next to them.
    const Case cases[] = {
        {6, Log::DEBUG, false}, {6, Log::INFO, false},   {6, Log::WARN, false},
        {6, Log::ERROR, true},  {6, Log::ASSERT, true},  {4, Log::DEBUG, false},
        {4, Log::INFO, true},   {2, Log::VERBOSE, true}, {7, Log::ERROR, false},
        {7, Log::ASSERT, true},
    };
    for (const auto& c : cases) {
        // A new capture for each row lets the line count start at zero.
        FixedTimeLogCapture cap;
        Log::setDisplayPriority(c.threshold);
        Log::processMessage(c.priority, nullptr, "x", nullptr, std::nullopt);
        EXPECT_EQ(cap.lines().size(), c.written ? 1u : 0u)
            << "threshold " << c.threshold << " priority " << c.priority;
    }
}

TEST(LogThresholdTest, LineBelowThresholdBuildsNothing) {
    FixedTimeLogCapture cap;
    Log::setDisplayPriority(Log::ERROR);
    const std::vector<uint8_t> big(4096, 0x55);
    LogBind bind("B");
    Log::d("T", "x", big);
    Log::i(LogTag("T"), "x", std::runtime_error("r"));
    bind.d("sub", "x", big);
    bind.w("x");
    // Writing a line needs a time stamp, so zero clock reads show that the call returned before it
    // began to build text, both through Log and through LogBind.
    EXPECT_EQ(cap.clockCalls(), 0);
    EXPECT_TRUE(cap.lines().empty());
}

TEST(LogThresholdTest, SetDisplayPriorityRefusesOutOfRange) {
    FixedTimeLogCapture cap;
    // A valid value set first shows that a refused call leaves the threshold as it was.
    Log::setDisplayPriority(5);
    for (int32_t bad : {1, 8, -3}) {
        // Caught by hand because the message text is compared too; ADD_FAILURE covers a call that
        // does not throw.
        try {
            Log::setDisplayPriority(bad);
            ADD_FAILURE() << bad;
        } catch (const std::out_of_range& ex) {
            EXPECT_EQ(
                std::string(ex.what()),
                "setDisplayPriority was called with the invalid priority " + std::to_string(bad));
        }
        EXPECT_EQ(Log::gCurrDisplayPriority.load(), 5);
    }
    Log::setDisplayPriority(2);
    EXPECT_EQ(Log::gCurrDisplayPriority.load(), 2);
    Log::setDisplayPriority(7);
    EXPECT_EQ(Log::gCurrDisplayPriority.load(), 7);
}

TEST(LogThresholdTest, ShowDebuggingMessages) {
    FixedTimeLogCapture cap;
    Log::setDisplayPriority(6);
    // Starting from 6 shows that false also sets a value: it brings the threshold to 4 (INFO),
    // where true brings it to 2 (VERBOSE).
    Log::showDebuggingMessages(false);
    EXPECT_EQ(Log::gCurrDisplayPriority.load(), 4);
    Log::showDebuggingMessages(true);
    EXPECT_EQ(Log::gCurrDisplayPriority.load(), 2);
}

TEST(LogAndroidTest, SwitchOnReportsMissingSystemLogOnce) {
    FixedTimeLogCapture cap;
    Log::setlogToAndroidLog(true);
    // The second call finds the switch already on and must not add another report. The flag stays
    // on although the system log is missing.
    Log::setlogToAndroidLog(true);
    EXPECT_TRUE(Log::gLogToAndroidLog.load());
    ASSERT_EQ(cap.lines().size(), 1u);
    // rfind with position 0 tests for a prefix; whatever follows the first line of the report is
    // left unchecked.
    EXPECT_EQ(cap.lines()[0].rfind(
                  std::string(kStamp) + " ERRR:Log Error while setting up logging to android\n", 0),
              0u)
        << cap.lines()[0];
    Log::setlogToAndroidLog(false);
    EXPECT_FALSE(Log::gLogToAndroidLog.load());
    EXPECT_EQ(cap.lines().size(), 1u);
}

TEST(LogBindTest, SubTagFormsLogUnderConcatenatedTag) {
    FixedTimeLogCapture cap;
    Log::setDisplayPriority(Log::VERBOSE);
    LogBind bind(LogTag("Socketeer"));
    const std::vector<uint8_t> one = {0x20};
    // One string is the message; with two, the first is a sub-tag joined to the bound tag by a
    // slash. Bytes may follow either form.
    bind.d("plain");
    bind.i("sock", "with sub");
    bind.w("sock", "dump", one);
    bind.e("top dump", one);
    bind.v("v");
    bind.wtf("sock", "w");
    const std::string s(kStamp);
    const std::string row = "0000 || 20" +
                            [] {
                                std::string r;
                                for (int k = 0; k < 15; ++k)
                                    r += " --";
                                return r;
                            }() +
                            " ||  " + std::string(15, ' ') + "\n";
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                               s + " DEBG:Socketeer plain\n", s + " INFO:Socketeer/sock with sub\n",
                               s + " WARN:Socketeer/sock dump\n" + row + "\n",
                               s + " ERRR:Socketeer top dump\n" + row + "\n",
                               s + " VERB:Socketeer v\n", s + " ASRT:Socketeer/sock w\n"}));
    EXPECT_EQ(bind.gtag.getName(), "Socketeer");
}

TEST(LogHexdumpTest, RowsAndCharacterColumn) {
    std::string out;
    Log::hexdump(out, std::nullopt);
    EXPECT_EQ(out, "null byte array\n");
    out.clear();
    Log::hexdump(out, Log::Bytes{});
    EXPECT_EQ(out, "zero-length byte array\n");

    // 17 bytes make one full row and a second row with a single byte, which starts at offset 0x10.
    std::vector<uint8_t> b(17);
    for (size_t k = 0; k < b.size(); ++k)
        b[k] = static_cast<uint8_t>(0x30 + k);
    // Values on both sides of the printable range: 0x20 and 0x7E appear as themselves, while 0x1F,
    // 0x7F, 0x80 and 0xFF become '-'.
    b[1] = 0x7F;
    b[2] = 0x80;
    b[3] = 0xFF;
    b[4] = 0x20;
    b[5] = 0x1F;
    b[6] = 0x7E;
    out.clear();
    Log::hexdump(out, Log::Bytes(b));
    EXPECT_EQ(out,
              "0000 || 30 7f 80 ff 20 1f 7e 37 38 39 3a 3b 3c 3d 3e 3f || 0--- -~789:;<=>?\n"
              "0010 || 40 -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- || @               \n");

    out.clear();
    // Exactly 16 bytes must not produce an empty second row. The third argument replaces the line
    // ending.
    Log::hexdump(out, Log::Bytes(b).first(16), "\r\n");
    EXPECT_EQ(out,
              "0000 || 30 7f 80 ff 20 1f 7e 37 38 39 3a 3b 3c 3d 3e 3f || 0--- -~789:;<=>?\r\n");

    // One byte past 0x10000 forces a row whose offset needs five digits. Four is the minimum
    // width, and longer offsets are not cut.
    std::vector<uint8_t> big(0x10001, 0);
    out.clear();
    Log::hexdump(out, Log::Bytes(big));
    EXPECT_NE(out.find("\n10000 || 00 --"), std::string::npos);
}

TEST(LogConcurrencyTest, LinesFromThreadsDoNotMix) {
    FixedTimeLogCapture cap;
    const std::string text(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            LogBind bind("T" + std::to_string(t));
            for (int k = 0; k < 50; ++k)
                bind.i(text);
        });
    // Switches the threshold between 2 and 4 while the others log. INFO is 4 and passes both, so
    // all 4 * 50 = 200 lines must still arrive.
    std::thread changer([] {
        for (int k = 0; k < 50; ++k)
            Log::showDebuggingMessages(k % 2 == 0);
    });
    for (auto& th : threads)
        th.join();
    changer.join();
    const auto lines = cap.lines();
    EXPECT_EQ(lines.size(), 200u);
    for (const auto& l : lines) {
        // Stamp 20, " INFO:" 6, "T0 " 3, text 300 and line break 1 make 330 characters; a line
        // mixed with another would miss this length or the ending checked next.
        ASSERT_EQ(l.size(), std::string(kStamp).size() + 6 + 3 + text.size() + 1);
        EXPECT_EQ(l.substr(l.size() - text.size() - 1), text + "\n");
    }
}

}  // namespace
}  // namespace norvane::log2
