/*
 * Stateless helpers for byte arrays: big-endian integers, joining and padding, text codings,
 * digests, key derivation and file reading. Signed lengths pass through checkLength before they
 * become sizes, and OpenSSL failures end in noSuchAlgorithm. The UTF-8 routines alternate between
 * asciiRun, which skips plain stretches quickly, and a decoder that handles one multi-byte
 * sequence at a time. PBKDF2 is built from BE32 and the same HMAC helper that serves HMACSHA1.
 */
#include "utils/BYTES.h"
#include "commons/qvAsciiMath.h"

#include "commons/qvBase64.h"
#include "commons/qvReadFile.h"
#include "commons/qvUtf8.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvane::utils {

namespace {

// Must run before the cast to size_t, where -1 would turn into an enormous size.
void checkLength(int32_t length) {
    if (length < 0)
        throw std::out_of_range("negative array length");
}

// The digest object belongs to OpenSSL and must not be freed, so one cached pointer serves all
// calls.
const EVP_MD* sha1Md() {
    static const EVP_MD* md = EVP_sha1();
    return md;
}

// Also raised when a digest or HMAC call itself fails, so the message does not prove that the name
// was unknown.
[[noreturn]] void noSuchAlgorithm() {
    throw std::logic_error("OOPS: NoSuchAlgorithmException");
}

// An empty view may carry a null pointer, so the address of a static byte is passed instead; the
// length stays 0 and the byte is not read. The caller must provide 20 writable bytes at out.
void hmacSha1(BYTES::View key, BYTES::View data, uint8_t out[20]) {
    static const uint8_t empty = 0;
    unsigned int len = 0;
    if (HMAC(sha1Md(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
             data.empty() ? &empty : data.data(), data.size(), out, &len) == nullptr ||
        len != 20)
        noSuchAlgorithm();
}

// Accepts the standard and the URL-safe alphabet together: '+' and '-' both give 62, '/' and '_'
// both give 63. Everything else, '=' included, gives -1.
int b64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

// Advances at past the ASCII bytes of s[at..n): 64 bytes at a time, then 16, then 8, then single
// bytes up to the first byte with the top bit set. True when it reached n.
bool asciiRun(const uint8_t* s, size_t n, size_t& at) {
    // The caller must keep at within n: the loops compute n - i unsigned, and a larger start would
    // wrap around.
    size_t i = at;
#if defined(__SSE2__)
    while (n - i >= 64) {
        const auto* q = reinterpret_cast<const __m128i*>(s + i);
        // OR-ing the four vectors keeps a top bit set if any of the 64 bytes has one, so a single
        // test covers the block. It does not say which byte; the 16-byte loop finds that after the
        // break.
        __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                   _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
        if (_mm_movemask_epi8(any) != 0)
            break;
        i += 64;
    }
    while (n - i >= 16) {
        int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        if (high != 0) {
            // Bit k of the mask belongs to byte k, so the trailing zeros count the ASCII bytes
            // before the first high one: a mask of 8 (binary 1000) means three of them.
            at = i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(high)));
            return false;
        }
        i += 16;
    }
#endif
    while (n - i >= 8) {
        uint64_t w;
        // memcpy permits an unaligned load. The mask tests every byte alike, so the machine's byte
        // order does not matter.
        std::memcpy(&w, s + i, 8);
        if (w & 0x8080808080808080ull)
            break;
        i += 8;
    }
    // Handles a tail below 8 bytes, or pins down the high byte inside the word that stopped the
    // loop above.
    while (i < n && s[i] < 0x80)
        ++i;
    at = i;
    return i == n;
}

}  // namespace

// Keeps the low 24 bits only: 0x01020304 gives 02 03 04.
BYTES::Bytes BYTES::BE24(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// The result lies in 0..16777215 and is never negative, so -1 written by the other BE24 reads back
// as 16777215. Bytes after the third are ignored.
int32_t BYTES::BE24(View bytes) {
    if (bytes.size() < 3)
        throw std::out_of_range("BE24: fewer than 3 bytes");
    return (int32_t{bytes[0]} << 16) | (int32_t{bytes[1]} << 8) | bytes[2];
}

BYTES::Bytes BYTES::BE32(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Sizes are summed first so that the inserts fill one allocation.
BYTES::Bytes BYTES::concatAll(std::initializer_list<View> parts) {
    size_t total = 0;
    for (View p : parts)
        total += p.size();
    Bytes out;
    out.reserve(total);
    for (View p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

BYTES::Bytes BYTES::copy(View bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

BYTES::Bytes BYTES::copy(View bytes, int32_t length) {
    return copy(bytes, 0, length);
}

// The result has exactly length bytes, cut or zero-filled as needed. Taking 4 bytes at offset 3 of
// a 5-byte array gives its last two bytes and two zeros. An offset equal to the size is allowed
// and yields only zeros.
BYTES::Bytes BYTES::copy(View bytes, int32_t offset, int32_t length) {
    checkLength(length);
    if (offset < 0 || static_cast<size_t>(offset) > bytes.size())
        throw std::out_of_range("copy: offset out of range");
    Bytes out(static_cast<size_t>(length), 0);
    size_t n = std::min(bytes.size() - static_cast<size_t>(offset), out.size());
    std::copy_n(bytes.begin() + offset, n, out.begin());
    return out;
}

// Places the source first and fills the rest with the low 8 bits of value. Unlike copy, it throws
// when the source does not fit instead of cutting it.
BYTES::Bytes BYTES::pad(View bytes, int32_t length, int value) {
    checkLength(length);
    if (static_cast<size_t>(length) < bytes.size())
        throw std::out_of_range("pad: length below source length");
    Bytes out(static_cast<size_t>(length), static_cast<uint8_t>(value));
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

BYTES::Bytes BYTES::repeat(int value, int32_t count) {
    checkLength(count);
    return Bytes(static_cast<size_t>(count), static_cast<uint8_t>(value));
}

// With no arguments the result is empty. {1, 2} with {3} gives {2, 2}: the second byte has no
// partner and stays as it is.
BYTES::Bytes BYTES::xorAll(std::initializer_list<View> parts) {
    size_t longest = 0;
    for (View p : parts)
        longest = std::max(longest, p.size());
    Bytes out(longest, 0);
    for (View p : parts)
        for (size_t i = 0; i < p.size(); ++i)
            out[i] ^= p[i];
    return out;
}

bool BYTES::equals(View a, View b) {
    return std::ranges::equal(a, b);
}

bool BYTES::equals(const Bytes* a, const Bytes* b) {
    return a != nullptr && b != nullptr && *a == *b;
}

std::string BYTES::hex_encode(View bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        s[2 * i] = digits[bytes[i] >> 4];
        s[2 * i + 1] = digits[bytes[i] & 15];
    }
    return s;
}

// All or nothing: an odd length or one non-hex character gives nullopt, while empty text gives an
// empty array. "7f" becomes 7 * 16 + 15 = 127.
std::optional<BYTES::Bytes> BYTES::from_hex(std::string_view text) {
    if (text.size() % 2 != 0)
        return std::nullopt;
    Bytes out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = qorvel::commons::hexDigitValueAscii(text[2 * i]),
            lo = qorvel::commons::hexDigitValueAscii(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return out;
}

std::string BYTES::base64_encode(View bytes) {
    return qorvel::commons::base64Encode(bytes);
}

BYTES::Bytes BYTES::base64_encode_bytes(View bytes) {
    std::string s = base64_encode(bytes);
    return Bytes(s.begin(), s.end());
}

std::optional<BYTES::Bytes> BYTES::base64_encode_bytes(const Bytes* bytes) {
    if (bytes == nullptr)
        return std::nullopt;
    return base64_encode_bytes(View(*bytes));
}

// Lenient decoder that has no failure result: characters outside the alphabet, such as line
// breaks, are skipped, and the first '=' ends the input.
BYTES::Bytes BYTES::base64_decode(std::string_view text) {
    Bytes out;
    // Upper bound: three bytes per full group of four characters, plus at most two from an
    // incomplete group.
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int have = 0;
    for (char ch : text) {
        if (ch == '=')
            break;
        int v = b64Value(static_cast<unsigned char>(ch));
        if (v < 0)
            continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++have == 4) {
            out.push_back(static_cast<uint8_t>(acc >> 16));
            out.push_back(static_cast<uint8_t>(acc >> 8));
            out.push_back(static_cast<uint8_t>(acc));
            acc = 0;
            have = 0;
        }
    }
    // Two leftover characters hold 12 bits, of which the low 4 are dropped; three hold 18 and lose
    // 2. "TQ" gives 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, the letter M. A single leftover
    // character has too few bits for a byte and is discarded.
    if (have == 2) {
        out.push_back(static_cast<uint8_t>(acc >> 4));
    } else if (have == 3) {
        out.push_back(static_cast<uint8_t>(acc >> 10));
        out.push_back(static_cast<uint8_t>(acc >> 2));
    }
    return out;
}

std::optional<BYTES::Bytes> BYTES::base64_decode_passNull(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    return base64_decode(*text);
}

BYTES::Bytes BYTES::from_utf8(std::string_view text) {
    // Text is UTF-8 already; anything malformed in it is replaced as on decoding.
    std::string clean = to_utf8(View(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return Bytes(clean.begin(), clean.end());
}

// Copies well-formed text unchanged. A replacement can be longer than what it replaces: 'a', FF,
// 'b' comes out as 'a', EF BF BD, 'b', five bytes from three.
std::string BYTES::to_utf8(View bytes) {
    const uint8_t* s = bytes.data();
    const size_t n = bytes.size();
    const std::string_view text(reinterpret_cast<const char*>(s), n);
    size_t i = 0;
    if (asciiRun(s, n, i))
        return std::string(text);
    std::string out(text.substr(0, i));
    // Only an estimate, since many replacements can outgrow it; the string then reallocates.
    out.reserve(n + 8);
    while (i < n) {
        size_t start = i;
        if (asciiRun(s, n, i)) {
            out.append(text.substr(start, i - start));
            break;
        }
        out.append(text.substr(start, i - start));
        char32_t cp;
        if (const size_t len = qorvel::commons::utf8Decode(text, i, cp)) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";  // one for the maximal ill-formed subpart
            // The loop ends only if this advances by at least one byte.
            i += qorvel::commons::utf8MalformedLength(text, i);
        }
    }
    return out;
}

// Stops at the first malformed sequence. Empty input counts as valid, because asciiRun reaches the
// end at once.
bool BYTES::isUtf8(View bytes) {
    const uint8_t* s = bytes.data();
    const size_t n = bytes.size();
    const std::string_view text(reinterpret_cast<const char*>(s), n);
    size_t i = 0;
    while (!asciiRun(s, n, i)) {
        char32_t cp;
        const size_t len = qorvel::commons::utf8Decode(text, i, cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

bool BYTES::isUtf8(const Bytes* bytes) {
    return bytes != nullptr && isUtf8(View(*bytes));
}

BYTES::Bytes BYTES::hash(std::string_view algorithm, View data) {
    std::string name(algorithm);
    // A fetched digest is owned by the caller, unlike the one from sha1Md, so the unique_ptr
    // releases it on every exit. The name is copied first because OpenSSL expects a terminated
    // string and a string_view need not be one.
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, name.c_str(), nullptr),
                                                       &EVP_MD_free);
    if (!md)
        noSuchAlgorithm();
    Bytes out(static_cast<size_t>(EVP_MD_get_size(md.get())));
    unsigned int len = 0;
    static const uint8_t empty = 0;
    if (EVP_Digest(data.empty() ? &empty : data.data(), data.size(), out.data(), &len, md.get(),
                   nullptr) != 1)
        noSuchAlgorithm();
    out.resize(len);
    return out;
}

BYTES::Bytes BYTES::SHA1(View data) {
    Bytes out(20);
    unsigned int len = 0;
    static const uint8_t empty = 0;
    if (EVP_Digest(data.empty() ? &empty : data.data(), data.size(), out.data(), &len, sha1Md(),
                   nullptr) != 1)
        noSuchAlgorithm();
    return out;
}

BYTES::Bytes BYTES::HMACSHA1(View key, View data) {
    Bytes out(20);
    hmacSha1(key, data, out.data());
    return out;
}

// Cuts or zero-pads the 20-byte MAC: length 10 keeps the first ten bytes, length 24 appends four
// zeros. No further key material is derived for the extra bytes.
BYTES::Bytes BYTES::HMACSHA1(View key, View data, int32_t length) {
    checkLength(length);
    Bytes mac = HMACSHA1(key, data);
    mac.resize(static_cast<size_t>(length), 0);
    return mac;
}

BYTES::Bytes BYTES::PBKDF2(View key, View salt, int32_t count, int32_t length) {
    checkLength(length);
    // Rounds up to whole 20-byte blocks: length 25 gives 44 / 20 = 2 blocks, trimmed from 40 to 25
    // bytes at the end, and length 0 gives none. The sum is 64-bit because adding 19 near the
    // int32_t maximum would overflow.
    const int32_t blocks = static_cast<int32_t>((int64_t{length} + 19) / 20);
    Bytes out(static_cast<size_t>(blocks) * 20);
    Bytes input(salt.begin(), salt.end());
    input.resize(salt.size() + 4);
    uint8_t mac[20];
    for (int32_t i = 1; i <= blocks; ++i) {
        uint8_t* t = out.data() + static_cast<size_t>(i - 1) * 20;
        Bytes be = BE32(i);
        // The last four bytes of input hold the block number, counted from 1, which makes each
        // block differ; the salt before them stays in place.
        std::copy(be.begin(), be.end(), input.end() - 4);
        hmacSha1(key, input, t);
        // The first HMAC above counts as round one, so a count of 1 or less skips this loop. Later
        // rounds hash the accumulated XOR in t, where standard PBKDF2 hashes the previous round's
        // MAC. Results therefore agree with the standard only up to count 2, and a library routine
        // cannot replace this loop without changing derived keys.
        for (int32_t r = 1; r < count; ++r) {
            hmacSha1(key, View(t, 20), mac);  // of the running value itself
            for (int k = 0; k < 20; ++k)
                t[k] ^= mac[k];
        }
    }
    out.resize(static_cast<size_t>(length));
    return out;
}

BYTES::Bytes BYTES::fromFile(const std::filesystem::path& file, size_t maxBytes) {
    const std::string& name = file.native();
    // An embedded NUL would end the path early in calls that take C strings, so another file could
    // be opened.
    if (name.empty() || name.find('\0') != std::string::npos)
        throw IOException("Invalid file path");
    const qorvel::commons::FileReadResult r = qorvel::commons::readFileAt(name, true, maxBytes);
    using Status = qorvel::commons::FileReadStatus;
    if (r.status == Status::TooLarge)
        throw IOException("File is too large!");
    if (r.status != Status::Ok)
        throw IOException(name + " (" + qorvel::commons::fileReadFailureText(r, maxBytes) + ")");
    // Fewer bytes than openedSize is an error, so a partial read is never returned as the whole
    // file.
    if (r.bytes.size() < r.openedSize)
        throw IOException("Could not completely read file " + file.filename().string());
    return Bytes(r.bytes.begin(), r.bytes.end());
}

}  // namespace norvane::utils
