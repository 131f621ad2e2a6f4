// Storage, growth, adding, editing and copying of qvBString.
#include "commons/qvBString.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qvAsciiMath.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace qorvel::commons {

namespace {
void report(std::string_view message) {
    qorvelComn::showInternalError(message);
}
}  // namespace

qvBString::qvBString(Buffer data, int32_t length) {
    setBuffer(std::move(data), length);
}

// Copies the whole array, spare room included, so the two objects share no bytes afterwards.
qvBString::qvBString(const qvBString& other) : DebugName(other.DebugName) {
    if (other.gBuffer) {
        gBuffer = std::make_shared<std::vector<uint8_t>>(*other.gBuffer);
        gAllocLength = other.gAllocLength;
        gContentLength = other.gContentLength;
    }
}

qvBString& qvBString::operator=(const qvBString& other) {
    // The copy is finished before this object changes, so a failed allocation leaves the old
    // content in place.
    if (this != &other) {
        qvBString copied(other);
        *this = std::move(copied);
    }
    return *this;
}

// Adopts the array without copying it. A caller that keeps the pointer shares its bytes with this
// object until reallocate moves the object to a new array.
void qvBString::setBuffer(Buffer data, int32_t length) {
    if (!data) {
        finalize();
        return;
    }
    gBuffer = std::move(data);
    gAllocLength = static_cast<int32_t>(gBuffer->size());
    // gContentLength stays within 0 to gAllocLength: a length of 12 on a 10-byte array becomes 10.
    gContentLength = std::clamp(length, 0, gAllocLength);
}

qvBString::Buffer qvBString::getBufferNonNull() {
    return gBuffer ? gBuffer : std::make_shared<std::vector<uint8_t>>();
}

void qvBString::setPerfValues(int32_t n) {
    ALLOC_ADDITIONEXTRA_CHAR = n;
    ALLOC_ADDITIONEXTRA_STRING = n;
}

// Needs a non-null gBuffer and n above 0. Bytes up to the smaller size survive, and added room is
// zero-filled.
void qvBString::reallocate(int32_t n) {
    size_t size = static_cast<size_t>(n);
    if (gBuffer.use_count() > 1) {
        // Shared with a caller (setBuffer/getBuffer): the byte string moves to a new array.
        auto fresh = std::make_shared<std::vector<uint8_t>>(size);
        std::memcpy(fresh->data(), gBuffer->data(), std::min(size, gBuffer->size()));
        gBuffer = std::move(fresh);
    } else {
        bool shrinking = size < gBuffer->size();
        gBuffer->resize(size);
        if (shrinking)
            gBuffer->shrink_to_fit();
    }
    gAllocLength = n;
}

// Sets the capacity exactly. 0 drops array and content, a negative n throws, and a value below
// gContentLength cuts the content: 10 bytes set to 4 keep the first 4.
void qvBString::setAllocLength(int32_t n) {
    if (n == 0) {
        if (gBuffer)
            finalize();
        return;
    }
    if (!gBuffer) {
        if (n < 0)
            throw std::bad_array_new_length();
        gBuffer = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(n));
        gAllocLength = n;
        gContentLength = 0;
        return;
    }
    if (n < gContentLength) {
        report("qvBString WARNING:Going to be reallocated to a size smaller than content length");
        if (n < 0)
            throw std::bad_array_new_length();
        reallocate(n);
        gContentLength = n;
        return;
    }
    reallocate(n);
}

void qvBString::allocUntilBufferAtLeast(int32_t minimum, int32_t extra) {
    if (gAllocLength < minimum) {
        // Added in 64 bits, so a sum past the int32_t range reaches the test instead of wrapping.
        int64_t n = static_cast<int64_t>(minimum) + extra;
        if (n > std::numeric_limits<int32_t>::max())
            throw std::length_error("qvBString: too long");
        setAllocLength(static_cast<int32_t>(n));
    }
}

// The reserve is added only when room is short: with 10 bytes allocated, needed 11 and reserve 50,
// the array becomes 61 bytes. When needed is 0 there may still be no array afterwards.
void qvBString::growFor(int64_t needed, int32_t reserve) {
    if (gAllocLength >= needed)
        return;
    int64_t n = needed + reserve;
    if (n > std::numeric_limits<int32_t>::max())
        throw std::length_error("qvBString: too long");
    setAllocLength(static_cast<int32_t>(n));
}

void qvBString::setLeastAllocLength() {
    setAllocLength(gContentLength);
}

// Only moves the end mark. Bytes past it stay in the array, so raising the length again brings
// them back into view.
void qvBString::setContentLength(int32_t n) {
    if (n < 0) {
        report("qvBString.setContentLength was called with a negative value. Setting 0");
        gContentLength = 0;
    } else if (n > gAllocLength) {
        report(
            "qvBString.setContentLength was called with a value greater than AllocLength. Setting "
            "to AllocLength");
        gContentLength = gAllocLength;
    } else {
        gContentLength = n;
    }
}

void qvBString::finalize() {
    gBuffer.reset();
    gAllocLength = 0;
    gContentLength = 0;
}

void qvBString::addByteGrowing(uint8_t b) {
    growFor(static_cast<int64_t>(gContentLength) + 1, ALLOC_ADDITIONEXTRA_CHAR);
    (*gBuffer)[static_cast<size_t>(gContentLength)] = b;
    ++gContentLength;
}

// Keeps the low 8 bits: U+20AC is stored as 0xAC.
void qvBString::addChar(char16_t c) {
    addByte(static_cast<uint8_t>(c));
}

void qvBString::addCharUnicodeBigEndian(char16_t c) {
    addByte(static_cast<uint8_t>(c >> 8));
    addByte(static_cast<uint8_t>(c));
}

void qvBString::addByteArray(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes)
        addByte(b);
}

// The upper 16 bits are dropped: 0x12345 is stored as 0x23, 0x45.
void qvBString::addInt16BigEndian(int32_t v) {
    addByte(static_cast<uint8_t>(v >> 8));
    addByte(static_cast<uint8_t>(v));
}

void qvBString::addInt24BigEndian(int32_t v) {
    addByte(static_cast<uint8_t>(v >> 16));
    addByte(static_cast<uint8_t>(v >> 8));
    addByte(static_cast<uint8_t>(v));
}

void qvBString::addInt32BigEndian(int32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        addByte(static_cast<uint8_t>(v >> shift));
}

void qvBString::addInt32LittleEndian(int32_t v) {
    for (int shift = 0; shift <= 24; shift += 8)
        addByte(static_cast<uint8_t>(v >> shift));
}

void qvBString::addInt64BigEndian(int64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8)
        addByte(static_cast<uint8_t>(v >> shift));
}

void qvBString::addStringAsBytes(std::string_view s) {
    addStringAsBytes(s, "ISO-8859-1");
}

void qvBString::encodeInto(std::string_view s, std::string_view charset,
                           std::vector<uint8_t>& out) const {
    try {
        charsets::encode(s, charset, out);
    } catch (const UnsupportedEncodingException&) {
        throw UnsupportedEncodingError(std::current_exception());
    }
}

void qvBString::addStringAsBytes(std::string_view s, std::string_view charset) {
    // One byte per code point is an estimate; when a charset needs more, addByte grows the array
    // further.
    growFor(
        static_cast<int64_t>(gContentLength) + static_cast<int64_t>(qorvelComn::codePointCount(s)),
        ALLOC_ADDITIONEXTRA_STRING);
    // Encoding goes to a separate vector, so an unsupported charset throws before a byte of the
    // text is added.
    std::vector<uint8_t> encoded;
    try {
        charsets::encode(s, charset, encoded);
    } catch (const UnsupportedEncodingException& e) {
        qorvelComn::ierr(e);
        throw UnsupportedEncodingError(std::current_exception());
    }
    for (uint8_t b : encoded)
        addByte(b);
}

void qvBString::addStringAsUnicodeBigEndian(std::string_view s) {
    std::u16string units = charsets::toUtf16(s);
    // Two bytes per UTF-16 unit; a character above U+FFFF has two units and takes 4 bytes.
    growFor(static_cast<int64_t>(gContentLength) + 2 * static_cast<int64_t>(units.size()),
            ALLOC_ADDITIONEXTRA_STRING);
    for (char16_t u : units)
        addCharUnicodeBigEndian(u);
}

void qvBString::addqvBString(const qvBString& other) {
    int32_t n = other.gContentLength;
    // Growth comes first because in a self-append it may replace the array that is also the
    // source; the pointers below are taken afterwards.
    growFor(static_cast<int64_t>(gContentLength) + n, ALLOC_ADDITIONEXTRA_STRING);
    // An empty object may have no array at all, and the data() calls below need one.
    if (n == 0)
        return;
    // The other's bytes as they stood at the call (self-append doubles).
    std::memmove(gBuffer->data() + gContentLength, other.gBuffer->data(), static_cast<size_t>(n));
    gContentLength += n;
}

// Bad input has two outcomes: an odd number of characters after trimming is reported and adds
// nothing, while a bad pair throws after the pairs before it were added, so "4Fzz" leaves 0x4F
// behind.
void qvBString::addHexString(std::string_view hex) {
    std::u32string cps;
    std::string_view t = hex;
    size_t pos = 0;
    while (pos < t.size())
        cps.push_back(qorvelComn::utf8Next(t, pos));
    size_t b = 0, e = cps.size();
    while (b < e && cps[b] <= 0x20)
        ++b;
    while (e > b && cps[e - 1] <= 0x20)
        --e;
    if ((e - b) % 2 != 0) {
        report("Invalid Hex String");
        return;
    }
    auto digit = [](char32_t c) { return hexDigitValueAscii(c); };
    for (size_t i = b; i < e; i += 2) {
        char32_t c0 = cps[i], c1 = cps[i + 1];
        int value;
        // A sign takes the place of the high digit: "-1" gives -1, stored as 0xFF, and "+A" gives
        // 10.
        if ((c0 == '-' || c0 == '+') && digit(c1) >= 0) {
            value = c0 == '-' ? -digit(c1) : digit(c1);
        } else if (digit(c0) >= 0 && digit(c1) >= 0) {
            value = digit(c0) * 16 + digit(c1);
        } else {
            std::string pair;
            qorvelComn::appendUtf8(pair, c0);
            qorvelComn::appendUtf8(pair, c1);
            throw std::invalid_argument("For input string: \"" + pair + "\"");
        }
        addByte(static_cast<uint8_t>(value & 0xFF));
    }
}

// Opens a gap of count bytes before the 1-based position; len + 1 means at the end. The gap is not
// cleared, so the caller has to fill it.
void qvBString::insert(int32_t position, int32_t count) {
    int32_t len = gContentLength;
    if (position < 1) {
        throw std::out_of_range("Insert index was less than 1 (" + std::to_string(position) +
                                ") for contentlength " + std::to_string(len));
    }
    if (position > len + 1) {
        throw std::out_of_range("Insert index was too large (" + std::to_string(position) +
                                ") for contentlength " + std::to_string(len));
    }
    if (count <= 0)
        return;
    allocUntilBufferAtLeast(len + count, 0);
    if (position <= len) {
        uint8_t* d = gBuffer->data();
        // With len 5, position 2 and count 3, bytes 2 to 5 move to 5 to 8; the ranges can overlap,
        // hence memmove.
        std::memmove(d + position - 1 + count, d + position - 1,
                     static_cast<size_t>(len - position + 1));
    }
    gContentLength += count;
}

void qvBString::Delete(int32_t position) {
    if (position <= 1) {
        gContentLength = 0;
    } else if (position <= gContentLength) {
        gContentLength = position - 1;
    }
}

void qvBString::Delete(int32_t start, int32_t count) {
    if (start <= 0) {
        report("qvBString.Delete - index invalid");
        // Shortens the range by the part before position 1: start 0 with count 3 covers 0, 1 and
        // 2, so bytes 1 and 2 go.
        count = count + start - 1;
        start = 1;
    }
    if (start > gContentLength)
        return;
    count = std::min(count, gContentLength - start + 1);
    if (count <= 0)
        return;
    uint8_t* d = gBuffer->data();
    // With 10 bytes, start 3 and count 4, the last 4 bytes move down to position 3 and 6 remain.
    std::memmove(d + start - 1, d + start - 1 + count,
                 static_cast<size_t>(gContentLength - start + 1 - count));
    gContentLength = std::max(0, gContentLength - count);
}

qvBString qvBString::copy(int32_t start, int32_t count) const {
    qvBString result;
    // Tested before the range check, so a start past the end gives an empty result even with a
    // negative count.
    if (start > gContentLength)
        return result;
    if (start < 1 || count < 0) {
        throw std::out_of_range("qvBString.copy: start " + std::to_string(start) + ", count " +
                                std::to_string(count));
    }
    // With 10 bytes, start 8 and count 5 give the 3 bytes that are there.
    int32_t n = std::min(count, gContentLength - start + 1);
    result.setAllocLength(
        static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(n) + ALLOC_ADDITIONEXTRA_STRING,
                                               std::numeric_limits<int32_t>::max())));
    if (n > 0)
        std::memcpy(result.gBuffer->data(), gBuffer->data() + start - 1, static_cast<size_t>(n));
    result.setContentLength(n);
    return result;
}

qvBString qvBString::copy(int32_t start) const {
    return copy(start, gContentLength - start + 1);
}

// Unlike the copy constructor, this leaves DebugName behind and sizes the array by content plus
// reserve.
qvBString qvBString::doClone() const {
    return copy(1, gContentLength);
}

bool qvBString::equals(const qvBString& other) const {
    if (gContentLength != other.gContentLength)
        return false;
    // Capacity and DebugName play no part. Length 0 is settled first because gBuffer may be null
    // then.
    return gContentLength == 0 || std::memcmp(gBuffer->data(), other.gBuffer->data(),
                                              static_cast<size_t>(gContentLength)) == 0;
}

}  // namespace qorvel::commons
