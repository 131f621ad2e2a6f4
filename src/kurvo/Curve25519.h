#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace norvane::kurvo {

// Arithmetic on the Montgomery curve y^2 = x^3 + 486662 x^2 + x over GF(2^255 - 19):
// the ladder (X25519 for clamped scalars), key generation and the signature primitives of the
// companion scheme, and the byte arithmetic modulo the group order that they need.
// All operations are static and reentrant; arrays are at least 32 bytes long unless noted.
class Curve25519 {
public:
    Curve25519() = default;

    static constexpr int KEY_SIZE = 32;
    using Bytes32 = std::array<uint8_t, 32>;

    static const Bytes32 ZERO;
    static const Bytes32 PRIME;
    static const Bytes32 ORDER;

    // Clears the three low bits of byte 0 and bit 7 of byte 31, sets bit 6 of byte 31.
    static void clamp(std::span<uint8_t> k);

    // Clamps k in place; P receives k*G, s (when not empty) the signing key.
    static void keygen(std::span<uint8_t> P, std::span<uint8_t> s, std::span<uint8_t> k);

    // Z receives the u-coordinate of k*P (no clamping, bit 255 of P not masked).
    static void curve(std::span<uint8_t> Z, std::span<const uint8_t> k, std::span<const uint8_t> P);

    // v = (x - h) * s mod order; false when v is zero.
    static bool sign(std::span<uint8_t> v, std::span<const uint8_t> h, std::span<const uint8_t> x,
                     std::span<const uint8_t> s);

    // Y receives the u-coordinate of v*|P| + h*G.
    static void verify(std::span<uint8_t> Y, std::span<const uint8_t> v, std::span<const uint8_t> h,
                       std::span<const uint8_t> P);

    // The ladder: Px = k*Gx (Gx empty: the base point 9); s (when not empty) receives the
    // companion signing key. k is used as given, all 256 bits.
    static void core(std::span<uint8_t> Px, std::span<uint8_t> s, std::span<const uint8_t> k,
                     std::span<const uint8_t> Gx);

    // Maps an Ed25519 point encoding to the Curve25519 u-coordinate (1 + y) / (1 - y), canonical
    // little-endian. Returns false (u untouched) when the bytes encode no curve point.
    static bool edwardsToMontgomery(std::span<uint8_t> u, std::span<const uint8_t> ed);

private:
    friend struct Curve25519Probe;  // tests reach the internal helpers through it

    static int mula_small(uint8_t* p, const uint8_t* q, int m, const uint8_t* x, int n, int z);
    static int mula32(uint8_t* p, const uint8_t* x, const uint8_t* y, int t, int z);
    static void divmod(uint8_t* q, uint8_t* r, int n, const uint8_t* d, int t);
    static int numsize(const uint8_t* x, int n);
    static uint8_t* egcd32(uint8_t* x, uint8_t* y, uint8_t* a, uint8_t* b);
    static void cpy32(uint8_t* d, const uint8_t* s);
    // pack(unpack(m)): the canonical value of a 32-byte field encoding.
    static void packUnpack(uint8_t* out, const uint8_t* in);
};

}  // namespace norvane::kurvo
