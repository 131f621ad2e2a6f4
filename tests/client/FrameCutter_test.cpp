/*
 * Checks how a stream of bytes is cut back into whole frames. Every test follows the cycle
 * prepareRead, copy into the returned space, commit, cutFrames; the receiver passed to cutFrames
 * takes each complete frame and says whether to go on. Between rounds the cutter keeps the
 * unfinished rest, so the tests look at validBytes, cachedSize and bufferLength as well as at the
 * frames.
 */
#include "client/FrameCutter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "client/VelmorException.h"
#include "support/TlsTestServer.h"

namespace norvane::client {
namespace {

using testsupport::makeFrame;
using testsupport::makeFrameOfTotalSize;

// frames and deliveredAtRead grow together: entry i of the second is the number of the read that
// completed frame i, counted from 1.
class FrameCutterTest : public ::testing::Test {
protected:
    // Feeds the bytes in pieces of at most `piece` (bounded by the free space) and cuts after
    // each read, as the socket thread does.
    void feed(const std::vector<uint8_t>& bytes, size_t piece) {
        size_t at = 0;
        while (at < bytes.size()) {
            // Asked for anew in each round, because the buffer may have grown or its content moved
            // since the last one.
            auto space = cutter.prepareRead();
            size_t n = std::min({piece, space.size(), bytes.size() - at});
            std::memcpy(space.data(), bytes.data() + at, n);
            cutter.commit(n);
            at += n;
            ++reads;
            cutter.cutFrames([&](std::vector<uint8_t>&& f) {
                frames.push_back(std::move(f));
                deliveredAtRead.push_back(reads);
                return true;
            });
        }
    }

    FrameCutter cutter;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> deliveredAtRead;
    int reads = 0;
};

TEST_F(FrameCutterTest, FrameArrivingByteByByteIsHandedOverOnceWhenComplete) {
    // The header is 5 bytes (two for 130, the 0x18, two for 300), so the whole frame has 305.
    auto frame = makeFrame(130, std::vector<uint8_t>(300, 0x5A));  // 2-byte type, 2-byte length
    size_t at = 0;
    for (; at < frame.size(); ++at) {
        feed({frame[at]}, 1);
        // Until the fifth byte the length is unfinished and the size is reported as -1; from then
        // on it is 305. The last byte is left out of both branches because cutting the frame
        // resets the size to -1, as checked after the loop.
        if (at + 1 < 5) {
            EXPECT_EQ(cutter.cachedSize(), -1) << at;
        } else if (at + 1 < frame.size()) {
            EXPECT_EQ(cutter.cachedSize(), static_cast<int32_t>(frame.size())) << at;
        }
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], frame);
    EXPECT_EQ(deliveredAtRead[0], static_cast<int>(frame.size()));
    EXPECT_EQ(cutter.validBytes(), 0);
    EXPECT_EQ(cutter.cachedSize(), -1);
}

TEST_F(FrameCutterTest, SeveralFramesInOneReadAreHandedOverInOrder) {
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> sent;
    for (uint8_t i = 0; i < 5; ++i) {
        // Bodies of 0, 3, 6, 9 and 12 bytes, so the first frame is a bare header.
        sent.push_back(makeFrame(5 + i, std::vector<uint8_t>(i * 3, i)));
        stream.insert(stream.end(), sent.back().begin(), sent.back().end());
    }
    auto partial = makeFrame(9, {1, 2, 3, 4});
    // The partial frame has 3 + 4 = 7 bytes; 5 go in now and must stay buffered until the other 2
    // arrive.
    stream.insert(stream.end(), partial.begin(), partial.end() - 2);
    feed(stream, stream.size());
    ASSERT_EQ(frames, sent);
    EXPECT_EQ(cutter.validBytes(), static_cast<int32_t>(partial.size() - 2));
    feed({partial.end() - 2, partial.end()}, 2);
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames.back(), partial);
}

TEST_F(FrameCutterTest, BufferDoublesWhenNearlyFullAndGrowsToAKnownFrame) {
    EXPECT_EQ(cutter.bufferLength(), 256);
    // 80 10 is the varint 0 + 16 * 128 = 2048. The buffer grows straight to the 2052 bytes needed
    // as soon as the header is cut, without another prepareRead.
    feed(std::vector<uint8_t>{5, 0x18, 0x80, 0x10}, 4);  // frame of 4 + 2048 bytes
    EXPECT_EQ(cutter.bufferLength(), 2052);
    std::vector<uint8_t> body(2048, 1);
    body.resize(2048 - 5);  // leaves 5 bytes missing: fewer than 10 free
    // 4 + 2043 = 2047 of 2052 bytes are now used. Growth for lack of space waits for the next
    // prepareRead, which doubles to 4104.
    feed(body, body.size());
    EXPECT_EQ(cutter.bufferLength(), 2052);
    cutter.prepareRead();
    EXPECT_EQ(cutter.bufferLength(), 4104);
}

TEST_F(FrameCutterTest, LargestFrameIsAcceptedAndOneByteMoreIsMalformedBeforeGrowing) {
    auto largest = makeFrameOfTotalSize(64, FrameCutter::MAXVALIDOSTRELPACKETSIZE);
    ASSERT_EQ(largest.size(), 1048576u);
    feed(largest, 1500);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], largest);

    FrameCutter fresh;
    auto tooLarge = makeFrameOfTotalSize(64, FrameCutter::MAXVALIDOSTRELPACKETSIZE + 1);
    auto space = fresh.prepareRead();
    // Sixteen bytes are more than the whole header, so the size is known although hardly any of
    // the body is there.
    std::memcpy(space.data(), tooLarge.data(), 16);
    fresh.commit(16);
    try {
        fresh.cutFrames([](std::vector<uint8_t>&&) { return true; });
        FAIL() << "accepted";
    } catch (const MalformedPacketException& e) {
        EXPECT_STREQ(e.what(), "Ostrel tool returned size 1048577 which is too large");
    }
    // Still the initial size: an announced length is checked before memory is taken for it.
    EXPECT_EQ(fresh.bufferLength(), 256);
}

TEST_F(FrameCutterTest, MalformedHeadersAreRefused) {
    const std::vector<std::vector<uint8_t>> cases = {
        {0x05, 0x17, 0x00},                    // second byte is not the node type
        {0x05, 0x18, 0x80, 0x80, 0x80, 0x80},  // length varint longer than 4 bytes
        std::vector<uint8_t>(15, 0x80),        // type varint that never ends
    };
    for (const auto& bytes : cases) {
        // A new cutter for each case, so the bytes of a refused header cannot influence the next
        // one.
        FrameCutter c;
        auto space = c.prepareRead();
        std::memcpy(space.data(), bytes.data(), bytes.size());
        c.commit(bytes.size());
        try {
            c.cutFrames([](std::vector<uint8_t>&&) { return true; });
            ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
        } catch (const MalformedPacketException& e) {
            EXPECT_STREQ(e.what(), "Malformed ostrel packet");
        }
    }
}

TEST_F(FrameCutterTest, StopsWhenTheReceiverSaysSo) {
    auto a = makeFrame(5, {1});
    auto b = makeFrame(6, {2});
    std::vector<uint8_t> both(a);
    both.insert(both.end(), b.begin(), b.end());
    // Done by hand because the receiver in feed returns true for every frame.
    auto space = cutter.prepareRead();
    std::memcpy(space.data(), both.data(), both.size());
    cutter.commit(both.size());
    int delivered = 0;
    cutter.cutFrames([&](std::vector<uint8_t>&&) {
        ++delivered;
        return false;
    });
    EXPECT_EQ(delivered, 1);
    // The first frame counts as consumed although its receiver returned false; the second stays
    // buffered untouched.
    EXPECT_EQ(cutter.validBytes(), static_cast<int32_t>(b.size()));
}

}  // namespace
}  // namespace norvane::client
