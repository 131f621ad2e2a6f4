/*
 * Checks a channel that passes packets between programs as files in a shared directory. FICPacket
 * lays typed fields one after another into a byte storage and reads them back in the same order.
 * FICOut writes that storage to a file named by a prefix, "file" and a number. FIC adds a reader,
 * which scans the directory, hands what it finds to a callback and removes the file once the
 * callback accepts it. Callbacks can run while the test thread looks at the results, so the
 * collector locks its list.
 */
#include "commons/fic/FIC.h"

#include "support/DiagnosticsCapture.h"
#include "support/TempDir.h"
#include "support/WaitHelpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using qorvel::fic::FIC;
using qorvel::fic::FICCallbacks;
using qorvel::fic::FICIn;
using qorvel::fic::FICOut;
using qorvel::fic::FICPacket;
using qorvel::fic::FICWriteError;

namespace {

using Bytes = std::vector<uint8_t>;

// The storage can be longer than the content, so just the first length() bytes are compared. An
// empty packet may have no storage at all and gives no bytes.
Bytes contentOf(const FICPacket& p) {
    const auto& b = p.getFICPacket();
    return b ? Bytes(b->begin(), b->begin() + p.length()) : Bytes{};
}

Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Makes a packet from received bytes, with all of them counted as content and reading starting at
// the first.
FICPacket packetOver(Bytes b) {
    return FICPacket(std::make_shared<Bytes>(std::move(b)));
}

// The content is 22 bytes: 4 for the integer, 4 + 11 for the text with its count, and 3 single
// bytes.
FICPacket testFicFirstPacket() {
    FICPacket p;
    p.add(int32_t{32});
    p.add("test string");
    p.add(uint8_t{12});
    p.add(u'c');
    p.add(true);
    return p;
}

// Collects what a channel receives; accepts or refuses as told.
class Collector : public FICCallbacks {
public:
    explicit Collector(bool accept = true) : gAccept(accept) {}
    // Takes a copy of the whole storage, so the bytes remain after the packet is gone. The return
    // value decides whether the channel removes the file.
    bool onFICPacket(FICPacket& packet) override {
        std::lock_guard<std::mutex> g(gLock);
        const auto& b = packet.getFICPacket();
        gPackets.push_back(b ? *b : Bytes{});
        return gAccept;
    }
    // Returns a copy made under the lock, so a caller can walk through it while more packets
    // arrive.
    std::vector<Bytes> packets() {
        std::lock_guard<std::mutex> g(gLock);
        return gPackets;
    }

private:
    const bool gAccept;
    std::mutex gLock;
    std::vector<Bytes> gPackets;
};

}  // namespace

TEST(FICPacket, FieldsAsBytes) {
    struct Case {
        const char* what;
        std::function<void(FICPacket&)> add;
        Bytes bytes;
    };
    // A text is a 4-byte count, highest byte first, and then one byte per character. U+0141
    // doesn't fit in a byte: inside a text it becomes "?" (3F), but as a single character it keeps
    // its low byte, 41.
    const std::vector<Case> cases = {
        {"text abc", [](FICPacket& p) { p.add("abc"); }, {0, 0, 0, 3, 0x61, 0x62, 0x63}},
        {"empty text", [](FICPacket& p) { p.add(""); }, {0, 0, 0, 0}},
        {"text beyond Latin-1", [](FICPacket& p) { p.add("a\xC5\x81"); }, {0, 0, 0, 2, 0x61, 0x3F}},
        {"Latin-1 text", [](FICPacket& p) { p.add("\xC3\xA9"); }, {0, 0, 0, 1, 0xE9}},
        {"character U+0141", [](FICPacket& p) { p.add(u'\u0141'); }, {0x41}},
        {"negative integer", [](FICPacket& p) { p.add(int32_t{-2}); }, {0xFF, 0xFF, 0xFF, 0xFE}},
        {"booleans", [](FICPacket& p) { p.add(true), p.add(false); }, {1, 0}},
        {"byte", [](FICPacket& p) { p.add(uint8_t{0xFE}); }, {0xFE}},
        {"first packet of TestFIC",
         [](FICPacket& p) { p = testFicFirstPacket(); },
         {0,   0,   0,   0x20, 0,   0,   0,   0x0B, 't',  'e',  's',
          't', ' ', 's', 't',  'r', 'i', 'n', 'g',  0x0C, 0x63, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FICPacket p;
        c.add(p);
        EXPECT_EQ(contentOf(p), c.bytes);
    }
}

// Fields carry no type mark, so they must be read in the order in which they were added.
TEST(FICPacket, ReadsFieldsBack) {
    FICPacket sent = testFicFirstPacket();
    sent.add(false);
    sent.add(uint8_t{2});
    FICPacket p = packetOver(contentOf(sent));
    EXPECT_EQ(p.getInt(), 32);
    EXPECT_EQ(p.getString(), "test string");
    EXPECT_EQ(p.getByte(), 12);
    EXPECT_EQ(p.getChar(), u'c');
    EXPECT_TRUE(p.getBoolean());
    EXPECT_FALSE(p.getBoolean());
    EXPECT_FALSE(p.getBoolean());  // 2 is not true
    // The index counts from 1, so after the last of the 24 bytes it stands at 25.
    EXPECT_EQ(p.getIndex(), p.length() + 1);
}

TEST(FICPacket, CountsFromOutsideNeverMoveBackwardsOrReadPastTheEnd) {
    // Catches the diagnostic lines that the reads past the end produce; they are checked at the
    // end of the test.
    norvane::testsupport::DiagnosticsCapture capture;
    // A negative count: the empty text, only the count's 4 bytes consumed.
    FICPacket negative = packetOver({0xFF, 0xFF, 0xFF, 0xF0, 'x'});
    // The count is -16. The index moves from 1 to 5, so the next read finds the 'x'.
    EXPECT_EQ(negative.getString(), "");
    EXPECT_EQ(negative.getIndex(), 5);
    EXPECT_EQ(negative.getByte(), 'x');
    // The lowest 32-bit number, which has no positive counterpart, is treated like other negative
    // counts.
    FICPacket lowest = packetOver({0x80, 0, 0, 0});
    EXPECT_EQ(lowest.getString(), "");
    EXPECT_EQ(lowest.getIndex(), 5);
    // A count past the end: the bytes that are there, the full width consumed.
    FICPacket longer = packetOver({0, 0, 0, 9, 'a', 'b'});
    EXPECT_EQ(longer.getString(), "ab");
    // 1 + 4 + 9 = 14, although the packet holds just 6 bytes. Reads after this find nothing.
    EXPECT_EQ(longer.getIndex(), 14);
    FICPacket huge = packetOver({0x7F, 0xFF, 0xFF, 0xFF, 'a'});
    EXPECT_EQ(huge.getString(), "a");
    // 5 + 2,147,483,647 doesn't fit in 32 bits, so the index stops at the highest value and
    // doesn't turn negative.
    EXPECT_EQ(huge.getIndex(), INT32_MAX);
    // Past the content: 0 with the byte string's reports.
    EXPECT_EQ(longer.getByte(), 0);
    EXPECT_EQ(longer.getInt(), 0);
    const std::string text = capture.text();
    EXPECT_NE(text.find("qvBString(null):Index too large in qvBString.CharAt"), std::string::npos);
    EXPECT_NE(text.find("qvBString:Index too large in qvBString.getInt32BigEndian"),
              std::string::npos);
}

// The file holds the whole storage and not just the content: 22 bytes of content make a file of
// 201 bytes, and 400 make one of 402. The rest is zeros.
TEST(FICOut, WritesWholeStorageUnderTheNextFreeNumber) {
    norvane::testsupport::TempDir dir;
    const std::string prefix = dir.path().string() + "/";
    FICOut out(prefix);
    out.generateFile(testFicFirstPacket());
    FICPacket second;
    for (int i = 0; i < 100; ++i)
        second.add(int32_t{32});
    out.generateFile(second);
    Bytes first = contentOf(testFicFirstPacket());
    first.resize(201, 0);
    EXPECT_EQ(readFile(dir.path() / "file1"), first);
    Bytes secondBytes = contentOf(second);
    secondBytes.resize(402, 0);
    EXPECT_EQ(readFile(dir.path() / "file2"), secondBytes);
    // An empty packet makes no file but uses a number.
    out.generateFile(FICPacket());
    EXPECT_FALSE(fs::exists(dir.path() / "file3"));
    // A name already taken is never overwritten: the packet takes the next number.
    dir.file("file4", "left from an earlier run");
    out.generateFile(packetOver({7}));
    EXPECT_EQ(readFile(dir.path() / "file4"),
              Bytes({'l', 'e', 'f', 't', ' ', 'f', 'r', 'o', 'm', ' ', 'a', 'n',
                     ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'r', 'u', 'n'}));
    EXPECT_EQ(readFile(dir.path() / "file5"), Bytes({7}));
    // The numbers used are 1, 2, 3 for the empty packet, 4 for the name already taken and 5.
    EXPECT_EQ(out.nextFileNumber(), 6);
    // Nothing else is left in the directory (no staging files).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

// The prefix is put in front of the name as it stands, so "drop" without a separator gives
// "dropfile1" beside the directory's other files.
TEST(FICOut, PrefixWithoutSeparatorMissingAndReplacedDirectory) {
    norvane::testsupport::TempDir dir;
    FICOut beside(dir.path().string() + "/drop");
    beside.generateFile(packetOver({1}));
    EXPECT_TRUE(fs::exists(dir.path() / "dropfile1"));
    // A directory replaced after the first packet: the next one lands in the new directory.
    const fs::path replaced = dir.path() / "replaced";
    fs::create_directory(replaced);
    FICOut out(replaced.string() + "/");
    out.generateFile(packetOver({1}));
    fs::remove_all(replaced);
    fs::create_directory(replaced);
    out.generateFile(packetOver({2}));
    // The number goes on to 2 although the new directory is empty. A writer holding on to the
    // removed directory would fail here.
    EXPECT_EQ(readFile(replaced / "file2"), Bytes({2}));
    FICOut missing(dir.path().string() + "/absent/");
    EXPECT_THROW(missing.generateFile(packetOver({1})), FICWriteError);
    // A failed write uses no number, so a later packet could still become file1.
    EXPECT_EQ(missing.nextFileNumber(), 1);
}

// The directory mixes three plain files with entries that the reader must pass over without
// getting stuck or removing them.
TEST(FIC, SkipsWhatIsNotAPlainPacketFileAndDeliversTheRest) {
    norvane::testsupport::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directory(d / "asubdir");
    dir.file("target", "secret");
    fs::create_symlink(d / "target", d / "link");
    // Opening a FIFO for reading normally waits for a writer, so a reader that opened it would
    // stop delivering.
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    {
        std::ofstream big(d / "big", std::ios::binary);
        // Seeking to the limit and writing one byte makes the file exactly one byte too large.
        big.seekp(FICIn::MAX_PACKET_FILE_BYTES);
        big.put('x');
    }
    dir.file("file1", "one");
    dir.file("file2", "two");
    Collector c;
    // The collector is declared before the channel, so it is destroyed after it and the callbacks
    // always have a live object.
    FIC channel(d.string() + "/", c);
    ASSERT_TRUE(norvane::testsupport::eventually([&] { return c.packets().size() >= 3; }));
    // The reader must have ended before the files are looked at, since a file may be removed
    // shortly after its delivery.
    channel.shutdown();
    ASSERT_TRUE(channel.awaitReaderEnded(5000));
    std::multiset<std::string> got;
    for (auto& p : c.packets())
        got.insert(std::string(p.begin(), p.end()));
    // A multiset, because the order of delivery isn't fixed and a double delivery must show.
    // "secret" comes once, from the target itself and not a second time through the link.
    EXPECT_EQ(got, (std::multiset<std::string>{"one", "two", "secret"}));
    EXPECT_FALSE(fs::exists(d / "file1"));
    EXPECT_FALSE(fs::exists(d / "target"));
    EXPECT_TRUE(fs::is_symlink(d / "link"));
    EXPECT_TRUE(fs::exists(d / "asubdir"));
    EXPECT_TRUE(fs::exists(d / "fifo"));
    EXPECT_TRUE(fs::exists(d / "big"));
}

// A refused packet keeps its file, so a later scan finds it again. Two offers of the one file
// prove this.
TEST(FIC, ARefusedPacketIsOfferedAgain) {
    norvane::testsupport::TempDir dir;
    dir.file("file1", "again");
    Collector refuse(false);
    FIC channel(dir.path().string() + "/", refuse);
    ASSERT_TRUE(norvane::testsupport::eventually([&] { return refuse.packets().size() >= 2; }));
    channel.shutdown();
    ASSERT_TRUE(channel.awaitReaderEnded(5000));
    EXPECT_TRUE(fs::exists(dir.path() / "file1"));
}

// Three writers and two readers work on one directory at the same time. The 10,002 packets must
// each reach one reader, once and whole.
TEST(FIC, TenThousandPacketsEachReceivedOnceAndByteEqual) {
    norvane::testsupport::TempDir dir;
    const std::string prefix = dir.path().string() + "/";
    Collector a;
    Collector b;
    constexpr int kPerWriter = 3334;
    constexpr int kWriters = 3;
    constexpr int kTotal = kPerWriter * kWriters;
    // Builds the same packet for the same pair, so the expected bytes can be made again. Writer
    // and number stand at the front and identify the packet. The text length runs from 0 to 2,499:
    // i = 67 gives 2,479 and i = 68 gives 16.
    auto make = [](int writer, int i) {
        FICPacket p;
        p.add(int32_t{writer});
        p.add(int32_t{i});
        // Sizes from a few bytes to past the first growth reserve and beyond.
        p.add(std::string(static_cast<size_t>((i * 37) % 2500), static_cast<char>('a' + i % 26)));
        return p;
    };
    std::map<std::pair<int, int>, Bytes> sent;
    // The whole storage is kept for comparison, because that is what a file carries.
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kPerWriter; ++i)
            sent[{w, i}] = *make(w, i).getFICPacket();
    {
        FIC first(prefix, a);
        FIC second(prefix, b);
        FICOut extra(prefix);  // a writer without a reader, numbering from 1 as well
        // All three writers begin at number 1, so their file names collide and each must move on
        // to a free number.
        std::thread t0([&] {
            for (int i = 0; i < kPerWriter; ++i)
                first.sendPacket(make(0, i));
        });
        std::thread t1([&] {
            for (int i = 0; i < kPerWriter; ++i)
                second.sendPacket(make(1, i));
        });
        std::thread t2([&] {
            for (int i = 0; i < kPerWriter; ++i)
                extra.generateFile(make(2, i));
        });
        t0.join();
        t1.join();
        t2.join();
        // Waits for at most 30,000 rounds of 1 ms. Running out isn't an error here; the count
        // below then reports it.
        for (int i = 0; i < 30000 && a.packets().size() + b.packets().size() < kTotal; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // One more scan of each, to catch a duplicate delivery.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * FICIn::SCAN_PAUSE_MS));
    }
    std::map<std::pair<int, int>, int> seen;
    size_t total = 0;
    // The total alone could hide one lost packet behind one delivered twice, so packets are also
    // counted by writer and number.
    for (Collector* c : {&a, &b})
        for (const Bytes& got : c->packets()) {
            ++total;
            FICPacket p = packetOver(got);
            int w = p.getInt();
            int i = p.getInt();
            auto it = sent.find({w, i});
            ASSERT_NE(it, sent.end()) << w << "/" << i;
            EXPECT_EQ(got, it->second) << w << "/" << i;
            ++seen[{w, i}];
        }
    EXPECT_EQ(total, static_cast<size_t>(kTotal));
    EXPECT_EQ(seen.size(), sent.size());
    for (auto& [key, n] : seen)
        EXPECT_EQ(n, 1) << key.first << "/" << key.second;
    // Both readers must have had a share, or the test would show nothing about two of them
    // competing.
    EXPECT_FALSE(a.packets().empty());
    EXPECT_FALSE(b.packets().empty());
    // Accepted packets leave no files behind, and neither do the writers.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}
