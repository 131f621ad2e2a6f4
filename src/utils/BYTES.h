#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::utils {

// Static helpers on byte arrays. Every operation returns a new array and leaves its inputs
// unchanged. Inputs that may be missing are pointers (nullptr = missing); results that may be
// missing are std::optional.
class BYTES {
public:
    using Bytes = std::vector<uint8_t>;
    using View = std::span<const uint8_t>;

    // Recoverable input/output failure of fromFile.
    class IOException : public std::runtime_error {
    public:
        explicit IOException(const std::string& message) : std::runtime_error(message) {}
    };

    BYTES() = default;

    // Integers and short big-endian byte strings.
    static Bytes BE24(int32_t value);
    static int32_t BE24(View bytes);  // std::out_of_range below 3 bytes
    static Bytes BE32(int32_t value);

    // Building and comparing arrays.
    template <typename... A>
    static Bytes concat(const A&... parts) {
        return concatAll({View(parts)...});
    }
    static Bytes concatAll(std::initializer_list<View> parts);
    static Bytes copy(View bytes);
    static Bytes copy(View bytes, int32_t length);
    static Bytes copy(View bytes, int32_t offset, int32_t length);
    static Bytes pad(View bytes, int32_t length, int value);
    static Bytes repeat(int value, int32_t count);
    // XOR of all arguments, as long as the longest; shorter ones count as zero-padded.
    // (Named xor_ since xor is a C++ operator token.)
    template <typename... A>
    static Bytes xor_(const A&... parts) {
        return xorAll({View(parts)...});
    }
    static Bytes xorAll(std::initializer_list<View> parts);
    static bool equals(View a, View b);
    static bool equals(const Bytes* a, const Bytes* b);  // false when either is missing

    // Text forms.
    static std::string hex_encode(View bytes);
    static std::optional<Bytes> from_hex(std::string_view text);
    static std::string base64_encode(View bytes);
    static Bytes base64_encode_bytes(View bytes);
    static std::optional<Bytes> base64_encode_bytes(const Bytes* bytes);
    static Bytes base64_decode(std::string_view text);
    static std::optional<Bytes> base64_decode_passNull(const std::optional<std::string>& text);
    static Bytes from_utf8(std::string_view text);
    static std::string to_utf8(View bytes);  // malformed sequences become U+FFFD
    static bool isUtf8(View bytes);
    static bool isUtf8(const Bytes* bytes);  // false when missing

    // Digests and keyed hashing (std::logic_error "OOPS: NoSuchAlgorithmException" for an unknown
    // name).
    static Bytes hash(std::string_view algorithm, View data);
    static Bytes SHA1(View data);
    static Bytes sha1(View data) { return SHA1(data); }
    static Bytes HMACSHA1(View key, View data);
    static Bytes HMACSHA1(View key, View data, int32_t length);
    static Bytes PBKDF2(View key, View salt, int32_t count, int32_t length);

    // Files and diagnostics.
    // The file must be a regular file (opened without blocking) of at most maxBytes.
    static Bytes fromFile(const std::filesystem::path& file,
                          size_t maxBytes = std::numeric_limits<int32_t>::max());
    static void hexdump(View) {}
    static void hexdump(View, std::string_view) {}
};

}  // namespace norvane::utils
