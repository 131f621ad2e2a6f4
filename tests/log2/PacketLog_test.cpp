/*
 * Checks what PacketLog writes to its file and to Log for each frame, and when it keeps silent.
 * PacketLog is one shared object with independent switches for the two outputs, the line ending
 * and signup frames, so the fixture puts these back after each test. The tests turn an output on,
 * pass frames to logPacket and compare the file contents or the captured lines with rows built
 * from kStamp, kRow0 and kRow1.
 */
#include "log2/PacketLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/Files.h"
#include "support/LogCapture.h"

namespace norvane::log2 {
namespace {

namespace fs = std::filesystem;
using testsupport::FixedTimeLogCapture;

const std::string kStamp = "2015Mar07-090503.042";

using norvane::testsupport::readFile;

// Filler for the hex columns of a short row, three characters for each missing byte up to 16.
std::string dashes(int n) {
    std::string r;
    for (int k = 0; k < n; ++k)
        r += " --";
    return r;
}

class PacketLogTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so PacketLog has let go of its file while
    // tmp_ and cap_ still exist. Without the reset, an output left on would leak into the next
    // test.
    void TearDown() override {
        PacketLog& pl = PacketLog::getObj();
        pl.stopLoggingToFile();
        pl.stopLoggingToLog();
        pl.setUseCRLF(false);
        pl.setLogSignupFrames(false);
    }
    FixedTimeLogCapture cap_;
    const norvane::testsupport::TempDir tmp_;
    // Initialised from tmp_, so it has to be declared after it.
    const fs::path dir_ = tmp_.path();
    const LogTag tag_{"Socketeer"};
};

// 20 bytes give one full row and a row of four. The first byte is 5, which lies outside the signup
// types 10 to 17, so the frame is not withheld.
std::vector<uint8_t> frame20() {
    std::vector<uint8_t> f(20);
    for (size_t k = 0; k < f.size(); ++k)
        f[k] = static_cast<uint8_t>(0x41 + k);
    f[0] = 0x05;
    return f;
}

const std::string kRow0 =
    "0000 || 05 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 || -BCDEFGHIJKLMNOP";
const std::string kRow1 = "0010 || 51 52 53 54" + dashes(12) + " || QRST" + std::string(12, ' ');

TEST_F(PacketLogTest, NoOutputWritesAndBuildsNothing) {
    PacketLog::getObj().logPacket(tag_, "Packet received", Log::Bytes(frame20()));
    EXPECT_TRUE(cap_.lines().empty());
    // No clock read means that logPacket returned before it built an entry.
    EXPECT_EQ(cap_.clockCalls(), 0);
}

TEST_F(PacketLogTest, FileEntryGoldenWithLfAndCrlf) {
    PacketLog& pl = PacketLog::getObj();
    const fs::path file = dir_ / "packets.log";
    ASSERT_TRUE(pl.startLoggingToFile(file.string()));
    const auto f = frame20();
    pl.logPacket(tag_, "Packet received", Log::Bytes(f));
    // The line ending can change while the file is open: the first entry keeps LF and the later
    // ones use CRLF.
    pl.setUseCRLF(true);
    pl.logPacket(tag_, "Packet sent", Log::Bytes(f));
    // A missing message is written as "null". An empty frame and an absent one get different
    // texts.
    pl.logPacket(tag_, std::nullopt, Log::Bytes{});
    pl.logPacket(tag_, "x", std::nullopt);
    // Read while logging is still on, so each entry must have reached the file by the time
    // logPacket returns.
    EXPECT_EQ(readFile(file), kStamp + " Packet received\n" + kRow0 + "\n" + kRow1 + "\n" + kStamp +
                                  " Packet sent\r\n" + kRow0 + "\r\n" + kRow1 + "\r\n" + kStamp +
                                  " null\r\nzero-length byte array\r\n" + kStamp +
                                  " x\r\nnull byte array\r\n");
    EXPECT_TRUE(cap_.lines().empty());  // the file does not feed the console
}

TEST_F(PacketLogTest, FirstFileWinsAndFileIsAppended) {
    PacketLog& pl = PacketLog::getObj();
    const fs::path first = dir_ / "first.log", second = dir_ / "second.log";
    { std::ofstream(first) << "old\n"; }
    EXPECT_TRUE(pl.startLoggingToFile(first.string()));
    // A second start while a file is open reports success but keeps the first file; the other one
    // is not even created.
    EXPECT_TRUE(pl.startLoggingToFile(second.string()));
    pl.logPacket(tag_, "one", Log::Bytes{});
    pl.stopLoggingToFile();
    pl.logPacket(tag_, "dropped", Log::Bytes{});
    // After a stop the same file can be opened again, and the new entry goes behind the old
    // content.
    EXPECT_TRUE(pl.startLoggingToFile(first.string()));
    pl.logPacket(tag_, "two", Log::Bytes{});
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(readFile(first), "old\n" + kStamp + " one\nzero-length byte array\n" + kStamp +
                                   " two\nzero-length byte array\n");
}

TEST_F(PacketLogTest, LogOutputFollowsDisplayThreshold) {
    PacketLog& pl = PacketLog::getObj();
    pl.startLoggingToLog();
    const std::vector<uint8_t> f = {0x05, 0x18, 0x00};
    // Packets go to Log with DEBUG priority, so the ERROR threshold suppresses them even though
    // this output is on.
    Log::setDisplayPriority(Log::ERROR);
    pl.logPacket(tag_, "Packet received", Log::Bytes(f));
    EXPECT_TRUE(cap_.lines().empty());
    Log::setDisplayPriority(Log::DEBUG);
    pl.logPacket(tag_, "Packet received", Log::Bytes(f));
    ASSERT_EQ(cap_.lines().size(), 1u);
    // The dump row brings its own line break and the log line adds one, hence the empty line at
    // the end.
    EXPECT_EQ(cap_.lines()[0], kStamp + " DEBG:Socketeer Packet received\n0000 || 05 18 00" +
                                   dashes(13) + " || ---" + std::string(13, ' ') + "\n\n");
    pl.stopLoggingToLog();
    pl.logPacket(tag_, "Packet received", Log::Bytes(f));
    EXPECT_EQ(cap_.lines().size(), 1u);
}

TEST_F(PacketLogTest, SignupFramesAreWithheldUnlessSwitchedOn) {
    PacketLog& pl = PacketLog::getObj();
    const fs::path file = dir_ / "p.log";
    ASSERT_TRUE(pl.startLoggingToFile(file.string()));
    pl.startLoggingToLog();
    Log::setDisplayPriority(Log::VERBOSE);
    // The first byte of the frame is its type. All eight values from 10 to 17 must stay out of
    // both outputs.
    for (uint8_t type = 10; type <= 17; ++type) {
        const std::vector<uint8_t> f = {type, 0x18, 0x02, 0x31, 0x32};
        pl.logPacket(tag_, "Packet sent", Log::Bytes(f));
    }
    EXPECT_EQ(readFile(file), "");
    EXPECT_TRUE(cap_.lines().empty());

    // 9 and 18 lie just outside the range. 0x8A has 10 in its low seven bits, so a check that
    // dropped the top bit would withhold this frame by mistake.
    const std::vector<uint8_t> neighbours[] = {{9, 0x18, 0}, {18, 0x18, 0}, {0x8A, 0x01, 0x18, 0}};
    for (const auto& f : neighbours)
        pl.logPacket(tag_, "other", Log::Bytes(f));
    EXPECT_EQ(cap_.lines().size(), 3u);

    pl.setLogSignupFrames(true);
    // Type 16 is in the withheld range and appears as hex 10 in the dump once the switch is on.
    const std::vector<uint8_t> confirm = {16, 0x18, 0x00};
    pl.logPacket(tag_, "Packet sent", Log::Bytes(confirm));
    EXPECT_NE(readFile(file).find("Packet sent\n0000 || 10 18 00"), std::string::npos);
}

TEST_F(PacketLogTest, OpenFailureWarnsAndReturnsFalse) {
    PacketLog& pl = PacketLog::getObj();
    // The parent directory does not exist, so the file cannot be created.
    const std::string bad = (dir_ / "missing" / "p.log").string();
    EXPECT_FALSE(pl.startLoggingToFile(bad));
    ASSERT_EQ(cap_.lines().size(), 1u);
    EXPECT_EQ(
        cap_.lines()[0].rfind(kStamp + " WARN:PacketLog Unable to open the file " + bad + "\n", 0),
        0u)
        << cap_.lines()[0];
    // After the failed start no output is active, so this packet adds no line to the warning.
    pl.logPacket(tag_, "nothing", Log::Bytes{});
    EXPECT_EQ(cap_.lines().size(), 1u);
}

TEST_F(PacketLogTest, WriteFailureIsReportedAndRetried) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    PacketLog& pl = PacketLog::getObj();
    // On Linux this device can be opened, but writes to it fail as if the disk were full, so the
    // error shows up in logPacket and not at the start.
    ASSERT_TRUE(pl.startLoggingToFile("/dev/full"));
    pl.logPacket(tag_, "Packet sent", Log::Bytes(frame20()));
    pl.logPacket(tag_, "Packet sent", Log::Bytes(frame20()));
    const auto lines = cap_.lines();
    // Two packets give two reports: a failed write does not switch the file output off, and the
    // next packet tries again.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines)
        EXPECT_EQ(l.rfind(kStamp + " ERRR:Socketeer Error logging packet to file. Ignoring.\n", 0),
                  0u)
            << l;
}

TEST_F(PacketLogTest, ConcurrentFramesAreNotInterleaved) {
    PacketLog& pl = PacketLog::getObj();
    const fs::path file = dir_ / "p.log";
    ASSERT_TRUE(pl.startLoggingToFile(file.string()));
    const auto f = frame20();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 50; ++k)
                PacketLog::getObj().logPacket(tag_, "Packet received", Log::Bytes(f));
        });
    // Changes settings while frames are written. CRLF is set to the value it already has and the
    // Log output does not touch the file, so the expected content stays the same.
    std::thread toggler([&] {
        for (int k = 0; k < 50; ++k) {
            pl.setUseCRLF(false);
            pl.startLoggingToLog();
            pl.stopLoggingToLog();
        }
    });
    for (auto& th : threads)
        th.join();
    toggler.join();
    std::string expected;
    // All 4 * 50 entries are identical, so the order of the threads does not matter, but a single
    // interleaved row would break the comparison.
    for (int k = 0; k < 200; ++k)
        expected += kStamp + " Packet received\n" + kRow0 + "\n" + kRow1 + "\n";
    EXPECT_EQ(readFile(file), expected);
}

}  // namespace
}  // namespace norvane::log2
