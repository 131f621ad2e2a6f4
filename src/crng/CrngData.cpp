/*
 * Reads and writes varints, length-prefixed blobs and 16-byte ids at positions in caller-owned
 * buffers, and clears secrets. Varint and copy functions pass a range check before they touch the
 * buffer. No state is kept; the writers return the number of bytes written, which callers add to
 * their position.
 */
#include "crng/CrngData.h"

#include <openssl/crypto.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace norvane::crng {

namespace {

void checkRange(size_t size, int32_t pos, size_t n) {
    // Subtracts rather than adding pos and n, so a huge n cannot wrap round: size 10, pos 8, n 3
    // fails because 3 > 2.
    if (pos < 0 || static_cast<size_t>(pos) > size || n > size - static_cast<size_t>(pos)) {
        throw std::out_of_range("index " + std::to_string(pos) + " out of bounds for length " +
                                std::to_string(size));
    }
}

// Number of bytes of the varint at pos, bounded by the buffer.
int32_t varEnd(std::span<const uint8_t> buf, int32_t pos) {
    checkRange(buf.size(), pos, 1);
    size_t i = static_cast<size_t>(pos);
    // A buffer that ends while the high bit is still set throws here instead of being read past
    // its end.
    while (buf[i] & 0x80) {
        ++i;
        checkRange(buf.size(), static_cast<int32_t>(i), 1);
    }
    return static_cast<int32_t>(i - static_cast<size_t>(pos) + 1);
}

}  // namespace

int32_t CrngData::varIntLength(int32_t value) {
    // Unsigned, so the shift brings in zeros and a negative value ends after five bytes.
    uint32_t v = static_cast<uint32_t>(value);
    int32_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

int32_t CrngData::wrVarIntAt(std::span<uint8_t> buf, int32_t pos, int32_t value) {
    const int32_t n = varIntLength(value);
    checkRange(buf.size(), pos, static_cast<size_t>(n));
    uint32_t v = static_cast<uint32_t>(value);
    for (int32_t i = 0; i < n; ++i) {
        // 300 becomes AC 02: the low seven bits 0x2C with the continuation bit, then 2.
        buf[static_cast<size_t>(pos + i)] =
            static_cast<uint8_t>((v & 0x7F) | (i + 1 < n ? 0x80 : 0));
        v >>= 7;
    }
    return n;
}

int32_t CrngData::rdVarIntAt(std::span<const uint8_t> buf, int32_t pos) {
    const int32_t n = varEnd(buf, pos);
    uint32_t v = 0;
    // Starts at the last byte, which holds the highest bits: AC 02 gives 2, then 2 << 7 | 0x2C =
    // 300.
    for (int32_t i = n - 1; i >= 0; --i)
        v = (v << 7) | (buf[static_cast<size_t>(pos + i)] & 0x7F);
    return static_cast<int32_t>(v);
}

int32_t CrngData::varIntLength(std::span<const uint8_t> buf, int32_t pos) {
    return varEnd(buf, pos);
}

int32_t CrngData::putBytes(std::span<uint8_t> dst, int32_t pos, std::span<const uint8_t> src) {
    checkRange(dst.size(), pos, src.size());
    if (!src.empty())
        std::memcpy(dst.data() + pos, src.data(), src.size());
    return static_cast<int32_t>(src.size());
}

int32_t CrngData::putBlob(std::span<uint8_t> dst, int32_t pos, std::span<const uint8_t> src) {
    const int32_t len = static_cast<int32_t>(src.size());
    // Prefix and content are checked together, so a blob that does not fit leaves no stray length
    // behind.
    checkRange(dst.size(), pos, static_cast<size_t>(varIntLength(len)) + src.size());
    const int32_t n = wrVarIntAt(dst, pos, len);
    return n + putBytes(dst, pos + n, src);
}

UUID CrngData::bytesToUUID(std::span<const uint8_t> id) {
    if (id.size() != 16)
        throw std::invalid_argument("");
    UUID u;
    // Big-endian: id[0] ends up highest in mostSigBits, id[8] in leastSigBits.
    for (int i = 0; i < 8; ++i) {
        u.mostSigBits = (u.mostSigBits << 8) | id[i];
        u.leastSigBits = (u.leastSigBits << 8) | id[8 + i];
    }
    return u;
}

std::nullptr_t CrngData::zeroize(std::span<uint8_t> bytes) noexcept {
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
    return nullptr;
}

std::nullptr_t CrngData::zeroize(std::vector<uint8_t>* bytes) noexcept {
    if (bytes != nullptr)
        zeroize(std::span<uint8_t>(*bytes));
    return nullptr;
}

}  // namespace norvane::crng
