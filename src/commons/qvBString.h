// Growable byte string with 1-based positions.
//
// The storage starts absent and grows, when an addition does not fit, to the needed length
// plus a reserve: 200 bytes for single-byte additions, 2000 for text and byte strings
// (setPerfValues changes both). getAllocLength reports exactly that length. The bytes beyond
// the content are kept (clear, Delete and a shrinking setContentLength do not wipe them).
// setBuffer adopts the caller's array and getBuffer hands out the storage itself; while the
// storage is shared that way, a reallocation gives the byte string a fresh array.
//
// Bounds problems are reported through qorvelComn::showInternalError and the operation goes
// on with its fixed fallback. Not safe for concurrent use.
#pragma once

#include "commons/qvBString_Charsets.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::commons {

class qvBString {
public:
    using Buffer = std::shared_ptr<std::vector<uint8_t>>;

    // Shown in the too-large report of getByteAt; none by default.
    std::optional<std::string> DebugName;

    qvBString() = default;
    // setBuffer with data and length.
    qvBString(Buffer data, int32_t length);
    // Copies own their storage (reserves back to 200 and 2000, like doClone).
    qvBString(const qvBString& other);
    qvBString& operator=(const qvBString& other);
    qvBString(qvBString&&) noexcept = default;
    qvBString& operator=(qvBString&&) noexcept = default;
    ~qvBString() = default;

    // ---- storage ----
    // Adopts the array (not copied); content = min(length, its size). Null releases the storage.
    void setBuffer(Buffer data, int32_t length);
    const Buffer& getBuffer() const { return gBuffer; }
    Buffer getBufferNonNull();
    int32_t getAllocLength() const { return gAllocLength; }
    int32_t getContentLength() const { return gContentLength; }
    static int32_t getContentLengthSafe(const qvBString* b) { return b ? b->gContentLength : 0; }
    // Sets both growth reserves; 0 makes every growth exact. n must not be negative.
    void setPerfValues(int32_t n);
    // Reallocates to exactly n bytes; a negative n throws std::bad_array_new_length.
    void setAllocLength(int32_t n);
    void allocUntilBufferAtLeast(int32_t minimum, int32_t extra);
    // Cuts the storage to the content (releases it for an empty content).
    void setLeastAllocLength();
    // Clamped to 0..allocation, with a report.
    void setContentLength(int32_t n);
    void clear() { gContentLength = 0; }
    // Releases the storage; both lengths become 0.
    void finalize();

    // ---- adding ----
    void addByte(uint8_t b) {
        if (gAllocLength > gContentLength) {
            (*gBuffer)[static_cast<size_t>(gContentLength++)] = b;
        } else {
            addByteGrowing(b);
        }
    }
    void addChar(char16_t c);  // low 8 bits
    void addCharUnicodeBigEndian(char16_t c);
    void addByteArray(std::span<const uint8_t> bytes);
    void addInt16BigEndian(int32_t v);
    void addInt24BigEndian(int32_t v);
    void addInt32BigEndian(int32_t v);
    void addInt32LittleEndian(int32_t v);
    void addInt64BigEndian(int64_t v);
    void AddWordAsBinary_HighFirst(int32_t v) { addInt16BigEndian(v); }
    void AddCardinalAsBinary_HighFirst(int32_t v) { addInt32BigEndian(v); }
    // Text as ISO-8859-1 bytes.
    void addStringAsBytes(std::string_view s);
    // Text in a named set; an unknown name is reported and raised as UnsupportedEncodingError.
    void addStringAsBytes(std::string_view s, std::string_view charset);
    // UTF-16 big-endian, no byte-order mark.
    void addStringAsUnicodeBigEndian(std::string_view s);
    // Appends the other's content (as long as it was at the call, so self-append doubles).
    void addqvBString(const qvBString& other);
    // Pairs of hexadecimal digits; odd length is reported; a bad pair throws std::invalid_argument.
    void addHexString(std::string_view hex);

    // ---- editing, copying, comparing ----
    // Opens an uncleared gap; a position outside 1..length+1 throws std::out_of_range.
    void insert(int32_t position, int32_t count);
    // Cuts the content before position.
    void Delete(int32_t position);
    void Delete(int32_t start, int32_t count);
    // Up to count bytes from start; start < 1 (within the content) or count < 0 throws
    // std::out_of_range.
    qvBString copy(int32_t start, int32_t count) const;
    qvBString copy(int32_t start) const;
    qvBString doClone() const;
    bool equals(const qvBString& other) const;

    // ---- positional access ----
    uint8_t getByteAt(int32_t position) const;
    void setByteAt(int32_t position, uint8_t b);
    char16_t getCharAt(int32_t position) const { return getByteAt(position); }
    void setCharAt(int32_t position, char16_t c) { setByteAt(position, static_cast<uint8_t>(c)); }
    char16_t getCharUnicodeBigEndianAt(int32_t p) const;
    void setCharUnicodeBigEndianAt(int32_t p, char16_t c);
    int16_t getInt16BigEndianAt(int32_t p) const;
    void setInt16BigEndianAt(int32_t p, int32_t v);
    int32_t getInt24BigEndianAt(int32_t p) const;
    void setInt24BigEndianAt(int32_t p, int32_t v);
    int32_t getInt32BigEndianAt(int32_t p) const;
    void setInt32BigEndianAt(int32_t p, int32_t v);
    int32_t getInt32LittleEndianAt(int32_t p) const;
    void setInt32LittleEndianAt(int32_t p, int32_t v);
    int64_t getInt64BigEndianAt(int32_t p) const;
    void setInt64BigEndianAt(int32_t p, int64_t v);
    void setStringAsBytesAt(int32_t p, std::string_view s);
    // An unknown set throws UnsupportedEncodingError, nothing written.
    void setStringAsBytesAt(int32_t p, std::string_view s, std::string_view charset);
    // One UTF-16 unit per pair at p, p+2, ... below p+length (not clamped).
    std::string getStringAsUnicodeBigEndianAt(int32_t p, int32_t length) const;
    int32_t searchForByte(uint8_t b) const;
    int32_t searchForqvBString(const qvBString& pattern) const;

    // ---- text forms ----
    // The content in the default set; "?" should that set be unknown.
    std::string asString() const;
    // The content in the named set (default set for none); unknown throws
    // UnsupportedEncodingException.
    std::string asString(const std::optional<std::string>& charset) const;
    static std::string asStringSafe(const qvBString* b);
    static std::string asStringSafe(const qvBString* b, const std::optional<std::string>& charset);
    std::string asStringFromNullTerminated() const;
    std::string asStringNoControlChars() const;
    std::string asStringUnicodeBigEndian() const;
    std::string getStringFromBytesAt(int32_t p, int32_t length) const;
    std::string getStringUnicodeBigEndianAt(int32_t p, int32_t length) const;
    std::string toString() const { return asString(); }
    std::string asHexString() const;
    std::string asHexNoSpaces() const { return asHexString(); }
    void asHexNoSpaces(std::string& buffer) const;
    std::string DebugDump() const;
    std::string DebugDumpHex() const;
    std::string DebugDumpFriendly() const;
    std::string DebugDumpHexFriendly() const;

    // ---- loading ----
    // Reads the stream to its end in chunks. A read error throws std::ios_base::failure (the
    // bytes read so far are not returned as if they were everything); chunk < 1 throws
    // std::invalid_argument.
    static qvBString getAllDataFromInputStream(std::istream& in, int32_t chunkSize = 1000);
    // The file at path, a regular file of at most maxBytes, opened without blocking. A file
    // that cannot be opened (missing, a directory), is no regular file (a FIFO, a device), is
    // larger or fails while being read throws std::filesystem::filesystem_error. The file is
    // always closed.
    static constexpr size_t kDefaultMaxFileBytes = 64 * 1024 * 1024;
    static qvBString loadFile(const std::string& path, int32_t chunkSize,
                              size_t maxBytes = kDefaultMaxFileBytes);

private:
    // Grows (or shrinks) to n bytes, keeping the first min(n, old) bytes, zero-filling the rest.
    void reallocate(int32_t n);
    void addByteGrowing(uint8_t b);
    void growFor(int64_t needed, int32_t reserve);
    const uint8_t* data() const { return gBuffer ? gBuffer->data() : nullptr; }
    void encodeInto(std::string_view s, std::string_view charset, std::vector<uint8_t>& out) const;

    Buffer gBuffer;
    int32_t gAllocLength = 0;
    int32_t gContentLength = 0;
    int32_t ALLOC_ADDITIONEXTRA_CHAR = 200;
    int32_t ALLOC_ADDITIONEXTRA_STRING = 2000;
};

// Out-parameter holder of a byte string.
class ByRefqvBString {
public:
    std::shared_ptr<qvBString> value;
    ByRefqvBString() = default;
    std::string toString() const { return value ? value->toString() : std::string("null"); }
};

}  // namespace qorvel::commons
