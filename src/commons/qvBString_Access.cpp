// Positional access and search of qvBString.
#include "commons/qvBString.h"

#include "commons/qorvelComn_Diagnostics.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace qorvel::commons {

namespace {

void report(std::string_view message) {
    qorvelComn::showInternalError(message);
}

// The sum is taken in 64 bits, so a p near the int32 maximum cannot wrap and pass. Only the upper
// end is tested: with content 10 and width 4, p = 7 ends at 10 and fits, while p = 8 ends at 11
// and does not. A p of 0 or below passes here and is caught byte by byte in getByteAt or
// setByteAt.
bool fits(int32_t p, int32_t width, int32_t content) {
    return static_cast<int64_t>(p) + width - 1 <= content;
}

}  // namespace

uint8_t qvBString::getByteAt(int32_t position) const {
    if (position <= 0) {
        report("qvBString:Index was less than 0 in qvBString.CharAt");
        return 0;
    }
    // The limit is the content, not the allocation, so kept bytes beyond the content cannot be
    // read. Absent storage goes with content length 0, so every positive position returns here
    // before gBuffer is dereferenced.
    if (position > gContentLength) {
        report("qvBString(" + DebugName.value_or("null") + "):Index too large in qvBString.CharAt");
        qorvelComn::printCurrentStackTrace();
        return 0;
    }
    return (*gBuffer)[static_cast<size_t>(position - 1)];
}

// Overwrites only and never extends the content: a write at length + 1 is reported and dropped.
// While the storage is shared through setBuffer or getBuffer, the other holder sees the change.
void qvBString::setByteAt(int32_t position, uint8_t b) {
    if (position <= 0) {
        report("qvBString:Index was less than 0 in qvBString.SetCharAt");
        return;
    }
    if (position > gContentLength) {
        report("qvBString:Index too large in qvBString.CharAt");
        return;
    }
    (*gBuffer)[static_cast<size_t>(position - 1)] = b;
}

namespace {

// Big-endian read of width bytes from p upwards; bytes below position 1 read as 0 with a report.
template <class Self>
uint64_t readBigEndian(const Self& s, int32_t p, int width) {
    // Callers run fits first, which also keeps p + i from overflowing. Bytes 01 02 give 0x0102 =
    // 258.
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | s.getByteAt(p + i);
    return v;
}

}  // namespace

char16_t qvBString::getCharUnicodeBigEndianAt(int32_t p) const {
    if (!fits(p, 2, gContentLength)) {
        report("qvBString:Index too large in qvBString.getCharUnicodeBigEndianAt");
        // The fallback is a space, where the integer getters return 0.
        return u' ';
    }
    return static_cast<char16_t>(readBigEndian(*this, p, 2));
}

void qvBString::setCharUnicodeBigEndianAt(int32_t p, char16_t c) {
    // Checking the whole width before the first write means that a value running past the content
    // leaves nothing half written.
    if (!fits(p, 2, gContentLength)) {
        report("qvBString:Index too large in qvBString.setCharUnicodeBigEndianAt");
        return;
    }
    setByteAt(p, static_cast<uint8_t>(c >> 8));
    setByteAt(p + 1, static_cast<uint8_t>(c));
}

int16_t qvBString::getInt16BigEndianAt(int32_t p) const {
    if (!fits(p, 2, gContentLength)) {
        report("qvBString:Index too large in qvBString.getInt16BigEndian");
        return 0;
    }
    // Narrowing to 16 bits brings the sign back: bytes FF FE give -2.
    return static_cast<int16_t>(readBigEndian(*this, p, 2));
}

int32_t qvBString::getInt24BigEndianAt(int32_t p) const {
    if (!fits(p, 3, gContentLength)) {
        report("qvBString:Index too large in qvBString.getInt24BigEndian");
        return 0;
    }
    // There is no sign extension from 24 bits: FF FF FF reads as 16777215, so a -1 stored by
    // setInt24BigEndianAt does not come back as -1.
    return static_cast<int32_t>(readBigEndian(*this, p, 3));
}

int32_t qvBString::getInt32BigEndianAt(int32_t p) const {
    if (!fits(p, 4, gContentLength)) {
        report("qvBString:Index too large in qvBString.getInt32BigEndian");
        return 0;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(readBigEndian(*this, p, 4)));
}

int32_t qvBString::getInt32LittleEndianAt(int32_t p) const {
    if (!fits(p, 4, gContentLength)) {
        report("qvBString:Index too large in qvBString.getInt32LittleEndian");
        return 0;
    }
    uint32_t v = 0;
    // Goes from the highest position down, because the last byte is the most significant: 01 00 00
    // 00 gives 1.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | getByteAt(p + i);
    return static_cast<int32_t>(v);
}

int64_t qvBString::getInt64BigEndianAt(int32_t p) const {
    if (!fits(p, 8, gContentLength)) {
        report("qvBString:Index too large in qvBString.getInt64BigEndian");
        return 0;
    }
    return static_cast<int64_t>(readBigEndian(*this, p, 8));
}

namespace {

// Writes width bytes big-endian, least significant (last position) first.
template <class Self>
void writeBigEndian(Self& s, int32_t p, int width, uint64_t v) {
    // Bits above the width are dropped: 0x12345 written with width 2 stores 45 at p + 1, then 23
    // at p.
    for (int i = width - 1; i >= 0; --i) {
        s.setByteAt(p + i, static_cast<uint8_t>(v));
        v >>= 8;
    }
}

}  // namespace

void qvBString::setInt16BigEndianAt(int32_t p, int32_t v) {
    if (!fits(p, 2, gContentLength)) {
        report("qvBString:Index too large in qvBString.setInt16BigEndian");
        return;
    }
    writeBigEndian(*this, p, 2, static_cast<uint32_t>(v));
}

void qvBString::setInt24BigEndianAt(int32_t p, int32_t v) {
    if (!fits(p, 3, gContentLength)) {
        report("qvBString:Index too large in qvBString.setInt24BigEndian");
        return;
    }
    writeBigEndian(*this, p, 3, static_cast<uint32_t>(v));
}

void qvBString::setInt32BigEndianAt(int32_t p, int32_t v) {
    if (!fits(p, 4, gContentLength)) {
        report("qvBString:Index too large in qvBString.setInt32BigEndian");
        return;
    }
    writeBigEndian(*this, p, 4, static_cast<uint32_t>(v));
}

void qvBString::setInt32LittleEndianAt(int32_t p, int32_t v) {
    if (!fits(p, 4, gContentLength)) {
        report("qvBString:Index too large in qvBString.setInt32LittleEndian");
        return;
    }
    // Unsigned, so that the shifts of a negative value do not depend on its sign. 0x01020304 is
    // stored as 04 03 02 01.
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        setByteAt(p + i, static_cast<uint8_t>(u >> (8 * i)));
}

void qvBString::setInt64BigEndianAt(int32_t p, int64_t v) {
    if (!fits(p, 8, gContentLength)) {
        report("qvBString:Index too large in qvBString.setInt64BigEndian");
        return;
    }
    writeBigEndian(*this, p, 8, static_cast<uint64_t>(v));
}

void qvBString::setStringAsBytesAt(int32_t p, std::string_view s) {
    setStringAsBytesAt(p, s, "ISO-8859-1");
}

void qvBString::setStringAsBytesAt(int32_t p, std::string_view s, std::string_view charset) {
    std::vector<uint8_t> encoded;
    // Encoding comes before the bounds check because the byte count, not the text length, decides
    // whether the text fits: é takes one byte in ISO-8859-1 and two in UTF-8. An unknown set
    // throws here, before anything is written.
    encodeInto(s, charset, encoded);
    int32_t n = static_cast<int32_t>(encoded.size());
    if (static_cast<int64_t>(p) + n - 1 > gContentLength) {
        report("qvBString:Index too large in qvBString.setStringAsBytesAt");
        return;
    }
    for (int32_t k = 0; k < n; ++k)
        setByteAt(p + k, encoded[static_cast<size_t>(k)]);
}

std::string qvBString::getStringAsUnicodeBigEndianAt(int32_t p, int32_t length) const {
    std::u16string units;
    // The 64-bit counter keeps p + length from wrapping. An odd length takes in one more byte: p =
    // 1 with length 3 reads the pairs at 1 and 3, so byte 4 too. A pair beyond the content adds a
    // space and a report.
    for (int64_t i = p; i < static_cast<int64_t>(p) + length; i += 2) {
        units.push_back(getCharUnicodeBigEndianAt(static_cast<int32_t>(i)));
    }
    return charsets::fromUtf16(units);
}

int32_t qvBString::searchForByte(uint8_t b) const {
    // Also covers absent storage, which the dereference below could not take. 0 can mean "not
    // found" because positions start at 1.
    if (gContentLength == 0)
        return 0;
    const void* hit = std::memchr(gBuffer->data(), b, static_cast<size_t>(gContentLength));
    return hit ? static_cast<int32_t>(static_cast<const uint8_t*>(hit) - gBuffer->data()) + 1 : 0;
}

int32_t qvBString::searchForqvBString(const qvBString& pattern) const {
    int32_t m = pattern.gContentLength;
    // An empty pattern counts as not found. Past this test both contents are non-empty, so both
    // storages exist.
    if (m == 0 || m > gContentLength)
        return 0;
    const uint8_t* d = gBuffer->data();
    const uint8_t* q = pattern.gBuffer->data();
    const uint8_t* end = d + gContentLength;
    const uint8_t* hit = std::search(d, end, std::boyer_moore_horspool_searcher(q, q + m));
    // Turns the offset into a 1-based position: the pattern "bc" in "abc" is hit at offset 1 and
    // returns 2.
    return hit == end ? 0 : static_cast<int32_t>(hit - d) + 1;
}

}  // namespace qorvel::commons
