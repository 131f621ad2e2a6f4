// A random-access file for files that grow at their end: appends are collected in a buffer
// of fixed size and written in large pieces, while reads, length and position already include
// the pending bytes. While buffering, writing anywhere but at the end is refused.
// switchModeToReading writes the buffer out and drops it for good; from then on (or from the
// start without a buffer) every call goes straight to the file. One thread at a time.
#pragma once

#include "commons/PropertiesCodec.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qorvel::commons {

// The end of the data was reached before a read was complete.
class EOFException : public FileIOError {
public:
    using FileIOError::FileIOError;
};

class RandomAccessFileWithEndWriteBuffer {
public:
    // mode "r", "rw", "rws" or "rwd"; another mode throws std::invalid_argument. A file that
    // cannot be opened throws FileNotFoundError.
    RandomAccessFileWithEndWriteBuffer(bool useWriteBuffer, int32_t bufferSize,
                                       const std::string& fileName, const std::string& mode,
                                       bool disableWriteBuffer);
    virtual ~RandomAccessFileWithEndWriteBuffer();
    RandomAccessFileWithEndWriteBuffer(const RandomAccessFileWithEndWriteBuffer&) = delete;
    RandomAccessFileWithEndWriteBuffer& operator=(const RandomAccessFileWithEndWriteBuffer&) =
        delete;

    // Writes the pending bytes, then closes the file.
    virtual void close();
    virtual std::string debugDumpStats();
    virtual void flushWriteBuffer();
    virtual int64_t getFilePointer();
    virtual int64_t length();
    // Bytes read, -1 at the end of the data. offset/count outside the array throw
    // std::out_of_range.
    virtual int32_t read(std::span<uint8_t> b);
    virtual int32_t read(std::span<uint8_t> b, int32_t offset, int32_t count);
    // Exactly count bytes, or EOFException "Unable to read fully, throwing EOFException".
    virtual void readFully(std::span<uint8_t> b);
    virtual void readFully(std::span<uint8_t> b, int32_t offset, int32_t count);
    virtual void seek(int64_t position);
    virtual void switchModeToReading();
    // While buffering only at the end: elsewhere throws qorvelInternalError.
    virtual void write(std::span<const uint8_t> b);
    virtual void write(std::span<const uint8_t> b, int32_t offset, int32_t count);

private:
    bool buffering() const { return gWBuffer.has_value() && !gDisableWriteBuffer; }
    // The plain file.
    int64_t fileLength() const;
    int64_t filePos() const { return gFilePos; }
    void fileSeek(int64_t pos);
    int32_t fileRead(uint8_t* into, int32_t count);
    void fileWrite(const uint8_t* from, size_t count);

    std::string gPath;
    int gFd = -1;
    int64_t gFilePos = 0;
    bool gSync = false;
    std::optional<std::vector<uint8_t>> gWBuffer;
    int32_t gUsedWBuffer = 0;
    int64_t gCurrPos = 0;
    bool gDisableWriteBuffer;
};

}  // namespace qorvel::commons
