// A packet channel through a drop directory. A packet is typed fields (bytes, characters,
// 32-bit integers, booleans, texts) packed into a byte string; sending one writes it as a new
// file "<dir>file<n>"; every channel on the directory takes the files it finds there, every
// 500 ms, offers each to its callback and deletes what the callback accepts.
//
// Files appear complete or not at all (written unnamed and linked into place), a name that is
// taken moves on to the next number, never overwrites, and each file is taken by one channel
// only (a channel holds an exclusive advisory lock on a file while it offers it). The reader
// opens entries without following links, skips what is not a regular file and what is larger
// than MAX_PACKET_FILE_BYTES.
//
// Threads: any thread may call sendPacket (serialised per channel); the channel's reader
// thread runs the callback, which must be safe beside the program's other threads. shutdown
// ends the reader after its scan and pause. The channel owns its writer and reader; the
// callback is not owned and must outlive the reader (shutdown, then awaitReaderEnded).
#pragma once

#include "commons/qorvelError.h"
#include "commons/qvBString.h"
#include "commons/qvClock.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qorvel::fic {

// A packet file could not be written: a fault of the program's set-up (missing directory,
// permissions), not a condition to handle; the I/O failure is its cause.
class FICWriteError : public commons::qorvelError {
public:
    using commons::qorvelError::qorvelError;
};

// One packet. Not safe for concurrent use; a packet made by the reader belongs to the callback.
class FICPacket {
public:
    FICPacket() = default;
    // Over the bytes as they are (not copied); all of them are content.
    explicit FICPacket(commons::qvBString::Buffer bytes);

    void add(uint8_t b) { gXString.addByte(b); }
    // The low 8 bits of the character code.
    void add(char16_t c) { gXString.addChar(c); }
    // Four bytes, most significant first.
    void add(int32_t v) { gXString.addInt32BigEndian(v); }
    // The length in characters, then one ISO-8859-1 byte per character ("?" above U+00FF).
    void add(std::string_view text);
    void add(const char* text) { add(std::string_view(text)); }
    void add(bool b) { gXString.addByte(b ? 1 : 0); }

    // Each reads the next field and moves on by its width; past the content the byte string
    // reports and yields 0.
    [[nodiscard]] uint8_t getByte();
    [[nodiscard]] char16_t getChar();
    [[nodiscard]] int32_t getInt();
    // True only for the byte 1.
    [[nodiscard]] bool getBoolean();
    // A count, then that many bytes in the default character set, cut at the content's end. A
    // negative count gives the empty text and moves on by the count's 4 bytes only.
    [[nodiscard]] std::string getString();

    // The whole storage (content, then the zero-filled free capacity) itself: what a file
    // receives. Null for a packet without storage.
    [[nodiscard]] const commons::qvBString::Buffer& getFICPacket() const {
        return gXString.getBuffer();
    }
    // Content bytes; for a packet read from a file, the file's size.
    [[nodiscard]] int32_t length() const { return gXString.getContentLength(); }
    [[nodiscard]] int32_t getIndex() const { return gIndex; }

private:
    void advance(int64_t width);

    commons::qvBString gXString;
    int32_t gIndex = 1;
};

class FICCallbacks {
public:
    virtual ~FICCallbacks() = default;
    // True: consumed, its file is deleted. Runs on the channel's reader thread.
    virtual bool onFICPacket(FICPacket& packet) = 0;
};

// The writer: numbers files from 1. Used under its channel's lock.
class FICOut {
public:
    explicit FICOut(std::string dirpath) : gDirpath(std::move(dirpath)) {}
    ~FICOut();
    FICOut(const FICOut&) = delete;
    FICOut& operator=(const FICOut&) = delete;
    // Writes the packet as the first free "<dir>file<n>" from the current number on (an empty
    // packet makes no file but uses a number). FICWriteError when the file cannot be written;
    // the number then stays.
    void generateFile(const FICPacket& packet);
    [[nodiscard]] int32_t nextFileNumber() const { return gFileSeqNo; }

private:
    // The directory, opened once and again when it was replaced; the first unnamed file.
    int openDirectoryAndFile(const std::string& dir, std::string& staging);
    // Links the unnamed (or staged) file under the name; false with errno set.
    bool link(int file, const std::string& staging, const std::string& name);

    int32_t gFileSeqNo = 1;
    const std::string gDirpath;
    int gDirFd = -1;
    // Linking a descriptor directly needs a capability; without it, through /proc.
    bool gLinkThroughProc = false;
};

class FIC;

// The reader thread: one scan, then a pause of SCAN_PAUSE_MS, until shut down.
class FICIn {
public:
    static constexpr int64_t SCAN_PAUSE_MS = 500;
    // Larger files are skipped (a drop directory is outside input; packets are small).
    static constexpr int64_t MAX_PACKET_FILE_BYTES = 16LL * 1024 * 1024;

    FICIn(std::string dirpath, FIC& channel, std::shared_ptr<commons::qvClock> clock);
    // Shuts the thread down and joins it.
    ~FICIn();
    FICIn(const FICIn&) = delete;
    FICIn& operator=(const FICIn&) = delete;

    void start();
    // The thread ends after its scan in progress and its pause (which this shortens).
    void shutdown();
    // Waits for the thread's end; false on time-out.
    [[nodiscard]] bool awaitEnded(int64_t timeoutMs);
    // One scan of the directory (the thread's body calls it; tests may too).
    void getFilesAndSendToApp();

private:
    void run();
    // One listed entry: claimed, read, offered, deleted when consumed.
    void offerEntry(int dirFd, const char* name);

    const std::string gDirpath;
    std::atomic<bool> gHaveToShutdown{false};
    FIC& gCallingObj;
    const std::shared_ptr<commons::qvClock> gClock;
    commons::qvMutex gLock;
    std::condition_variable gWake;
    bool gRunning QV_GUARDED_BY(gLock) = false;
    std::thread gThread;
};

class FIC {
public:
    // Starts the reader on the directory text (neither tested nor created; it is used as the
    // prefix of the file names, so it must end with a separator).
    FIC(std::string dirpath, FICCallbacks& callback,
        std::shared_ptr<commons::qvClock> clock = commons::qvClock::system());
    // Shuts the reader down and waits for it.
    ~FIC();
    FIC(const FIC&) = delete;
    FIC& operator=(const FIC&) = delete;

    void sendPacket(const FICPacket& packet);
    // The callback with the packet (the reader thread calls it).
    bool ifPacketPresent(FICPacket& packet) { return gcallingobj.onFICPacket(packet); }
    void shutdown() { gFICInObj->shutdown(); }
    [[nodiscard]] bool awaitReaderEnded(int64_t timeoutMs) {
        return gFICInObj->awaitEnded(timeoutMs);
    }

private:
    commons::qvMutex gLock;
    FICOut gFICOUTObj QV_GUARDED_BY(gLock);
    std::unique_ptr<FICIn> gFICInObj;
    FICCallbacks& gcallingobj;
};

}  // namespace qorvel::fic
