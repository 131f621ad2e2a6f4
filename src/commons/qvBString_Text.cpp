// Text forms, hexadecimal and dump forms, and loading of qvBString.
#include "commons/qvBString.h"

#include "commons/qorvelComn_Strings.h"

#include "commons/qvReadFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ios>
#include <stdexcept>
#include <system_error>

namespace qorvel::commons {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

bool isAsciiLetter(uint8_t b) {
    auto s = static_cast<int8_t>(b);  // bytes above 127 are negative: never letters
    return (s >= 'A' && s <= 'Z') || (s >= 'a' && s <= 'z');
}

// The width varies: 5 gives "5", 0 gives "0" and 42 gives "2A".
void appendUpperHexNoLeadingZeros(std::string& out, uint8_t b) {
    if (b >= 16)
        out += kUpperHex[b >> 4];
    out += kUpperHex[b & 15];
}

}  // namespace

std::string qvBString::asString() const {
    try {
        return asString(std::nullopt);
    } catch (const UnsupportedEncodingException&) {
        return "?";  // text for display: an unknown charset shows as "?" instead of failing
    }
}

std::string qvBString::asString(const std::optional<std::string>& charset) const {
    // Because this comes before the charset is looked at, an empty content returns empty text even
    // for an unknown set name.
    if (!gBuffer || gContentLength == 0)
        return std::string();
    return charsets::decode(data(), static_cast<size_t>(gContentLength),
                            charset ? *charset : charsets::defaultCharset());
}

std::string qvBString::asStringSafe(const qvBString* b) {
    return asStringSafe(b, std::nullopt);
}

std::string qvBString::asStringSafe(const qvBString* b, const std::optional<std::string>& charset) {
    if (!b || b->gContentLength == 0)
        return std::string();
    try {
        return b->asString(charset);
    } catch (const UnsupportedEncodingException&) {
        return "?";  // as asString(): display text never fails
    }
}

// Takes each byte as an ISO-8859-1 character, whatever the default set is. Bytes 41 42 00 43 give
// "AB"; without a zero byte the whole content is used.
std::string qvBString::asStringFromNullTerminated() const {
    std::string out;
    if (!gBuffer)
        return out;
    for (int32_t i = 0; i < gContentLength && (*gBuffer)[static_cast<size_t>(i)] != 0; ++i) {
        qorvelComn::appendUtf8(out, (*gBuffer)[static_cast<size_t>(i)]);
    }
    return out;
}

std::string qvBString::asStringNoControlChars() const {
    std::string out;
    for (int32_t i = 0; i < gContentLength; ++i) {
        uint8_t b = (*gBuffer)[static_cast<size_t>(i)];
        // Drops both control ranges, tabs and line breaks included; 160 and above stay. The bytes
        // kept are read as ISO-8859-1.
        if (b < 32 || (b >= 127 && b <= 159))
            continue;
        qorvelComn::appendUtf8(out, b);
    }
    return out;
}

std::string qvBString::asStringUnicodeBigEndian() const {
    std::u16string units;
    // Works on whole pairs, so an odd last byte is left out: five bytes give two units.
    for (int32_t i = 0; i + 1 < gContentLength; i += 2) {
        units.push_back(static_cast<char16_t>(((*gBuffer)[static_cast<size_t>(i)] << 8) |
                                              (*gBuffer)[static_cast<size_t>(i) + 1]));
    }
    return charsets::fromUtf16(units);
}

std::string qvBString::getStringFromBytesAt(int32_t p, int32_t length) const {
    return copy(p, length).asString();
}

std::string qvBString::getStringUnicodeBigEndianAt(int32_t p, int32_t length) const {
    // Going through copy means its range rules apply: a length past the end is cut short, where
    // getStringAsUnicodeBigEndianAt adds a space and a report for each pair beyond the content.
    return copy(p, length).asStringUnicodeBigEndian();
}

std::string qvBString::asHexString() const {
    std::string out;
    asHexNoSpaces(out);
    return out;
}

// Appends to the buffer without clearing it, always two digits for each byte: 0A FF adds "0aff".
void qvBString::asHexNoSpaces(std::string& buffer) const {
    buffer.reserve(buffer.size() + 2 * static_cast<size_t>(gContentLength));
    for (int32_t i = 0; i < gContentLength; ++i) {
        uint8_t b = (*gBuffer)[static_cast<size_t>(i)];
        buffer += kLowerHex[b >> 4];
        buffer += kLowerHex[b & 15];
    }
}

// Every entry starts with a space, the first one too: bytes 10 and 65 give " 10(A) 65(41)".
std::string qvBString::DebugDump() const {
    std::string out;
    for (int32_t i = 1; i <= gContentLength; ++i) {
        uint8_t b = getByteAt(i);
        out += ' ';
        out += std::to_string(b);
        out += '(';
        appendUpperHexNoLeadingZeros(out, b);
        out += ')';
    }
    return out;
}

// Fixed two digits, unlike the other dumps: bytes 10 and 65 give " 0A 41".
std::string qvBString::DebugDumpHex() const {
    std::string out;
    for (int32_t i = 1; i <= gContentLength; ++i) {
        uint8_t b = getByteAt(i);
        out += ' ';
        out += kUpperHex[b >> 4];
        out += kUpperHex[b & 15];
    }
    return out;
}

std::string qvBString::DebugDumpFriendly() const {
    std::string out;
    for (int32_t i = 1; i <= gContentLength; ++i) {
        uint8_t b = getByteAt(i);
        out += ' ';
        out += std::to_string(b);
        out += '(';
        appendUpperHexNoLeadingZeros(out, b);
        out += ')';
        // Only ASCII letters are shown as characters: 65 gives " 65(41)'A'", while the digit 49
        // stays " 49(31)".
        if (isAsciiLetter(b)) {
            out += '\'';
            out += static_cast<char>(b);
            out += '\'';
        }
    }
    return out;
}

// Leaves out the decimal value: bytes 10 and 65 give " A 41'A'".
std::string qvBString::DebugDumpHexFriendly() const {
    std::string out;
    for (int32_t i = 1; i <= gContentLength; ++i) {
        uint8_t b = getByteAt(i);
        out += ' ';
        appendUpperHexNoLeadingZeros(out, b);
        if (isAsciiLetter(b)) {
            out += '\'';
            out += static_cast<char>(b);
            out += '\'';
        }
    }
    return out;
}

namespace {

// Reads chunks with read(buffer, n) -> bytes (0 at the end; throws on a read error) and appends
// them to a new byte string.
template <class Reader>
qvBString readAll(Reader&& read, int32_t chunkSize) {
    // A chunk size of 0 would make the first read return 0 bytes, which looks like the end of the
    // data and would give an empty result.
    if (chunkSize < 1)
        throw std::invalid_argument("qvBString: chunk size below 1");
    qvBString result;
    qvBString chunk;
    // Must come before the loop: a new byte string has no storage, and the reader writes straight
    // into this one.
    chunk.setAllocLength(chunkSize);
    for (;;) {
        int32_t n = read(chunk.getBuffer()->data(), chunkSize);
        if (n <= 0)
            break;
        // The reader filled the storage behind the byte string's back, so the content length is
        // set by hand before the chunk is appended. With chunks of 1000, 2500 bytes arrive as
        // 1000, 1000 and 500, and a read of 0 ends the loop.
        chunk.setContentLength(n);
        result.addqvBString(chunk);
        // Keeps the allocation, so the next read again has room for chunkSize bytes.
        chunk.clear();
    }
    return result;
}

}  // namespace

qvBString qvBString::getAllDataFromInputStream(std::istream& in, int32_t chunkSize) {
    return readAll(
        [&in](uint8_t* buf, int32_t n) -> int32_t {
            for (;;) {
                in.read(reinterpret_cast<char*>(buf), n);
                auto got = static_cast<int32_t>(in.gcount());
                // Tested before the count, so a chunk cut short by a read error is not passed on
                // as data.
                if (in.bad()) {
                    throw std::ios_base::failure(
                        "qvBString: error reading the stream after the data read so far");
                }
                // A short last read sets eof and fail but still has bytes to hand over, so they
                // are returned first; the next call then gets 0 and ends the loading. A stream
                // that had already failed on entry returns 0 at once.
                if (got > 0 || in.eof() || in.fail())
                    return got;
            }
        },
        chunkSize);
}

qvBString qvBString::loadFile(const std::string& path, int32_t chunkSize, size_t maxBytes) {
    namespace fs = std::filesystem;
    // readAll tests this as well, but only after the file would have been read.
    if (chunkSize < 1)
        throw std::invalid_argument("qvBString: chunk size below 1");
    // The file's bytes are held in full here while the result is built from them, so both are in
    // memory for a time.
    const FileReadResult file = readFileAt(path, true, maxBytes);
    switch (file.status) {
        case FileReadStatus::Ok:
            break;
        case FileReadStatus::NotOpened:
        case FileReadStatus::Directory:
            throw fs::filesystem_error("cannot open file", fs::path(path),
                                       std::error_code(file.error, std::generic_category()));
        case FileReadStatus::NotRegular:
        case FileReadStatus::TooLarge:
            throw fs::filesystem_error(fileReadFailureText(file, maxBytes), fs::path(path),
                                       std::make_error_code(file.status == FileReadStatus::TooLarge
                                                                ? std::errc::file_too_large
                                                                : std::errc::invalid_argument));
        case FileReadStatus::ReadFailed:
            throw fs::filesystem_error("error reading file", fs::path(path),
                                       std::error_code(file.error, std::generic_category()));
    }
    // Added chunk by chunk, so that the buffer grows as it does for a stream.
    size_t at = 0;
    return readAll(
        [&](uint8_t* buf, int32_t n) -> int32_t {
            // at never passes the size, so the unsigned subtraction cannot wrap. A file of 1200
            // bytes with chunks of 500 yields 500, 500, 200 and then 0, which ends readAll.
            const size_t got = std::min(static_cast<size_t>(n), file.bytes.size() - at);
            std::memcpy(buf, file.bytes.data() + at, got);
            at += got;
            return static_cast<int32_t>(got);
        },
        chunkSize);
}

}  // namespace qorvel::commons
