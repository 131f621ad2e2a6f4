// TestFIC run as a user runs it, with its drop directory in a temporary directory.
#include "commons/fic/FIC.h"

#include "support/LoopbackTools.h"
#include "support/TempDir.h"
#include "support/WaitHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the bytes of the two files independently of FICPacket. The first has 22 bytes of content,
// filled up with zeros to 201; the second has 100 integers in 400 bytes, filled up to 402.
Bytes expectedFile(int which) {
    Bytes b;
    // Writes the highest byte first: 32 becomes 0, 0, 0, 32.
    auto i32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<uint8_t>(v >> s));
    };
    if (which == 1) {
        i32(32);
        i32(11);
        for (char c : std::string("test string"))
            b.push_back(static_cast<uint8_t>(c));
        b.insert(b.end(), {0x0C, 0x63, 0x01});
        b.resize(201, 0);
    } else {
        for (int i = 0; i < 100; ++i)
            i32(32);
        b.resize(402, 0);
    }
    return b;
}

// Gives one signed decimal number per line, the form in which the program prints a packet: 0x0C
// becomes "12".
std::string asPrintedLines(const Bytes& b) {
    std::string s;
    for (uint8_t x : b)
        s += std::to_string(static_cast<int8_t>(x)) + "\n";
    return s;
}

// Accepts what it gets, so the channel may remove the files. The members are public, and the test
// takes gLock itself while the channel is running.
class Collector : public qorvel::fic::FICCallbacks {
public:
    bool onFICPacket(qorvel::fic::FICPacket& p) override {
        std::lock_guard<std::mutex> g(gLock);
        // Both lists grow under one lock, so an index means the same packet in each.
        gGot.push_back(*p.getFICPacket());
        gLengths.push_back(p.length());
        return true;
    }
    std::mutex gLock;
    std::vector<Bytes> gGot;
    std::vector<int32_t> gLengths;
};

}  // namespace

TEST(TestFIC, WritesThePacketFilesAndAnotherChannelReadsThem) {
    norvane::testsupport::TempDir dir;
    const std::string prefix = dir.path().string() + "/";
    // The program gets its directory through the environment. The prefix ends in a slash because
    // file names are joined to it directly.
    norvane::testsupport::ProgramProcess child(std::string(NV_BINARY_DIR) + "/src/TestFIC",
                                               {"QV_EXERCISER_DROP_DIR=" + prefix});
    ASSERT_EQ(child.waitExit(20000), 0);
    const std::string out = child.output();
    // Its own reader may have taken a packet before the end: then it printed it whole.
    for (int which : {1, 2}) {
        SCOPED_TRACE(which);
        const fs::path file = dir.path() / ("file" + std::to_string(which));
        if (fs::exists(file)) {
            std::ifstream in(file, std::ios::binary);
            EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), expectedFile(which));
        } else {
            EXPECT_NE(out.find(asPrintedLines(expectedFile(which))), std::string::npos) << out;
        }
    }
    // Declared outside the block, so it outlives the channel that calls it.
    Collector c;
    {
        qorvel::fic::FIC channel(prefix, c);
        size_t left = fs::exists(dir.path() / "file1") + fs::exists(dir.path() / "file2");
        ASSERT_TRUE(norvane::testsupport::eventually([&] {
            std::lock_guard<std::mutex> g(c.gLock);
            return c.gGot.size() == left;
        }));
    }
    // The order of arrival isn't fixed, so a packet may be either of the two.
    for (size_t i = 0; i < c.gGot.size(); ++i) {
        const Bytes& got = c.gGot[i];
        EXPECT_TRUE(got == expectedFile(1) || got == expectedFile(2));
        // For the receiver the filling zeros are content too: length() is the size of the whole
        // file, 201 or 402.
        EXPECT_EQ(c.gLengths[i], static_cast<int32_t>(got.size()));
    }
}

// The directory in the prefix doesn't exist, so the first packet can't be written and the program
// must end with exit code 1 within the time allowed.
TEST(TestFIC, WithoutItsDirectoryTheSendFails) {
    norvane::testsupport::TempDir dir;
    norvane::testsupport::ProgramProcess child(
        std::string(NV_BINARY_DIR) + "/src/TestFIC",
        {"QV_EXERCISER_DROP_DIR=" + dir.path().string() + "/absent/"});
    EXPECT_EQ(child.waitExit(20000), 1);
}
