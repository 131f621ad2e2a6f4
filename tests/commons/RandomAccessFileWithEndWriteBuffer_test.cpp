// Buffered random-access file: appends through the buffer, reads across its edge, pass-through.
#include "commons/RandomAccessFileWithEndWriteBuffer.h"

#include "commons/qorvelError.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

using namespace qorvel::commons;
namespace fs = std::filesystem;

namespace {

// The value at index i is first + i, wrapping past 255, so a run that starts at offset k of data
// written from 0 can be compared with bytes(n, k).
std::vector<uint8_t> bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

class RAFileTest : public ::testing::Test {
protected:
    // Stands before path because members are initialized in declaration order and the initializer
    // of path reads dir.
    norvane::testsupport::TempDir dir;
    std::string path = (dir.path() / "data.bin").string();
    std::unique_ptr<RandomAccessFileWithEndWriteBuffer> open(int32_t capacity, bool use = true,
                                                             bool disable = false) {
        return std::make_unique<RandomAccessFileWithEndWriteBuffer>(use, capacity, path, "rw",
                                                                    disable);
    }
};

TEST_F(RAFileTest, AppendsEqualToTheFreeRoomFlushFirst) {
    auto f = open(8);
    f->write(bytes(3, 0));
    f->write(bytes(4, 3));
    // 3 + 4 = 7 bytes stay below the capacity of 8, so they are held in memory: the file on disk
    // is empty while length() already counts them.
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(f->length(), 7);
    f->write(bytes(1, 7));  // equals the free room of 1: the 7 pending bytes go out first
    EXPECT_EQ(fs::file_size(path), 7u);
    EXPECT_EQ(f->length(), 8);
    EXPECT_EQ(f->getFilePointer(), 8);
    f->write(bytes(8, 8));  // the capacity: straight to the file after the pending byte
    EXPECT_EQ(fs::file_size(path), 16u);
    EXPECT_EQ(f->length(), 16);
    f->close();
    std::vector<uint8_t> all(16);
    // A second, unbuffered object reads the closed file, so the bytes checked are those on disk,
    // and their order shows that pending data went out before later writes.
    RandomAccessFileWithEndWriteBuffer plain(false, 0, path, "r", false);
    plain.readFully(all);
    EXPECT_EQ(all, bytes(16, 0));
}

TEST_F(RAFileTest, ReadsAcrossTheFileEndIntoThePendingBytes) {
    auto f = open(16);
    f->write(bytes(6, 0));
    // From here bytes 0 to 5 are on disk and, after the next write, 6 to 9 are pending, which puts
    // the logical end at 10.
    f->flushWriteBuffer();
    f->write(bytes(4, 6));
    ASSERT_EQ(fs::file_size(path), 6u);
    f->seek(0);
    std::vector<uint8_t> buf(12, 0xEE);
    EXPECT_EQ(f->read(buf, 1, 10), 10);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 1, buf.begin() + 11), bytes(10, 0));
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(f->read(buf), -1);

    // The expected got is min(count, 10 - from), or -1 from the end onwards. For {5, 20} that is 5
    // bytes: value 5 from the file, then 6 to 9 from the buffer.
    struct Case {
        int64_t from;
        int32_t count;
        int32_t got;
        uint8_t first;
    } cases[] = {
        {0, 6, 6, 0},    // inside the file
        {4, 2, 2, 4},    // up to the file's end
        {4, 5, 5, 4},    // crossing it
        {5, 20, 5, 5},   // crossing it and reaching the logical end
        {6, 3, 3, 6},    // inside the pending bytes
        {8, 9, 2, 8},    // their tail
        {10, 1, -1, 0},  // the logical end
        {25, 1, -1, 0},  // beyond it
    };
    for (const auto& c : cases) {
        f->seek(c.from);
        std::vector<uint8_t> out(static_cast<size_t>(c.count));
        EXPECT_EQ(f->read(out), c.got) << c.from << "+" << c.count;
        if (c.got > 0) {
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.got),
                      bytes(static_cast<size_t>(c.got), c.first));
            EXPECT_EQ(f->getFilePointer(), c.from + c.got);
        }
    }
}

TEST_F(RAFileTest, ReadFullyStopsAtTheEnd) {
    auto f = open(16);
    f->write(bytes(5, 0));
    f->seek(1);
    std::vector<uint8_t> four(4);
    f->readFully(four);
    EXPECT_EQ(four, bytes(4, 1));
    f->seek(3);
    // Two of the five bytes remain after position 3, so this request for three copies 3 and 4
    // before the exception and leaves the pointer at the end.
    std::vector<uint8_t> three(3);
    try {
        f->readFully(three);
        FAIL();
    } catch (const EOFException& e) {
        EXPECT_STREQ(e.what(), "Unable to read fully, throwing EOFException");
    }
    EXPECT_EQ(three[0], 3);
    EXPECT_EQ(three[1], 4);
    EXPECT_EQ(f->getFilePointer(), 5);
}

TEST_F(RAFileTest, WritingAnywhereButTheEndIsRefused) {
    auto f = open(16);
    f->write(bytes(5, 0));
    // Seeking to these positions is allowed and the write is what throws: 0 and 4 lie before the
    // end at 5, and 6 would leave a gap.
    for (int64_t pos : {0, 4, 6}) {
        f->seek(pos);
        try {
            f->write(bytes(1, 0));
            ADD_FAILURE();
        } catch (const qorvelInternalError& e) {
            EXPECT_STREQ(
                e.what(),
                "Trying to write in the middle of the file in RandomAccessFileWithWriteBuffer");
        }
    }
    EXPECT_EQ(f->length(), 5);
    f->seek(5);
    f->write(bytes(1, 5));
    EXPECT_EQ(f->length(), 6);
    // Offset 1 plus count 2 runs past the two-element source vector.
    EXPECT_THROW(f->write(bytes(2, 0), 1, 2), std::out_of_range);
}

TEST_F(RAFileTest, SwitchToReadingKeepsPositionAndLength) {
    auto f = open(16);
    f->write(bytes(6, 0));
    f->seek(2);
    // Sends the 6 pending bytes to the file and drops the buffer, after which the end-only rule
    // for writes no longer holds: the write below replaces bytes 2 and 3.
    f->switchModeToReading();
    EXPECT_EQ(f->getFilePointer(), 2);
    EXPECT_EQ(f->length(), 6);
    EXPECT_EQ(fs::file_size(path), 6u);
    f->write(bytes(2, 100));  // at the file's position now
    f->seek(0);
    std::vector<uint8_t> all(6);
    f->readFully(all);
    EXPECT_EQ(all, (std::vector<uint8_t>{0, 1, 100, 101, 4, 5}));
    EXPECT_EQ(f->debugDumpStats().substr(f->debugDumpStats().size() - 17), "gWBuffer is null\n");
}

TEST_F(RAFileTest, WithoutOrWithDisabledBufferEverythingIsPassedThrough) {
    for (auto [use, disable] : {std::pair{false, false}, std::pair{true, true}}) {
        // Makes both rounds start without a file; removing a path that does not exist is not an
        // error.
        fs::remove(path);
        auto f = open(8, use, disable);
        f->write(bytes(3, 0));
        EXPECT_EQ(fs::file_size(path), 3u);
        f->seek(1);
        f->write(bytes(1, 9));  // in the middle: fine
        EXPECT_EQ(f->length(), 3);
        f->seek(0);
        std::vector<uint8_t> all(3);
        f->readFully(all);
        EXPECT_EQ(all, (std::vector<uint8_t>{0, 9, 2}));
        EXPECT_EQ(f->read(all), -1);
    }
}

TEST_F(RAFileTest, DebugDumpStats) {
    auto f = open(8);
    f->write(std::vector<uint8_t>{0x01});
    // Leaves one byte on disk while the next two stay pending, so the dump can show the logical
    // position 3 beside the file's own position 1.
    f->flushWriteBuffer();
    f->write(std::vector<uint8_t>{0x0A, 0xFF});
    EXPECT_EQ(
        f->debugDumpStats(),
        "total length:3\ngFile.length:1\ngUsedWBuffer:2\n\ngCurrPos:3\ngFile.pos:1\n\nbuffer: 0A "
        "FF\n");
}

TEST_F(RAFileTest, OpeningFailures) {
    // Write mode does not create a missing parent directory, so the open fails.
    EXPECT_THROW(RandomAccessFileWithEndWriteBuffer(true, 8, (dir.path() / "no" / "x").string(),
                                                    "rw", false),
                 FileNotFoundError);
    EXPECT_THROW(
        RandomAccessFileWithEndWriteBuffer(true, 8, (dir.path() / "missing").string(), "r", false),
        FileNotFoundError);
    EXPECT_THROW(RandomAccessFileWithEndWriteBuffer(true, 8, path, "w", false),
                 std::invalid_argument);
}

}  // namespace
