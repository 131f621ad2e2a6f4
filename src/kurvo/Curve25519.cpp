/*
 * Does key agreement and signature arithmetic on the curve y^2 = x^3 + 486662 x^2 + x modulo 2^255
 * - 19. Coordinates are handled as five-limb field elements, while scalars stay little-endian byte
 * arrays reduced modulo the group order. keygen clamps k and runs core on the base point, which
 * can also yield the signing key s; curve runs core on a peer's point. sign computes v = (x - h)
 * s, and verify rebuilds an x coordinate Y from v, h and P, which the caller has to compare.
 * edwardsToMontgomery stands apart and converts an Edwards y to this curve's x.
 */
#include "kurvo/Curve25519.h"

#include <openssl/crypto.h>

#include <cstring>
#include <stdexcept>

namespace norvane::kurvo {

namespace {

using u128 = unsigned __int128;
constexpr uint64_t kMask51 = (uint64_t{1} << 51) - 1;

// Field element in radix 2^51: value = sum v[i] * 2^(51 i), modulo p = 2^255 - 19.
// Reduced form: every limb below 2^52 (the outputs of every operation below).
struct Fe {
    uint64_t v[5];
};

// Splits 256 bits at multiples of 51: limb 1, for example, joins the top 13 bits of w[0] to the
// low 38 of w[1]. Values of p or more are accepted and get reduced in feToBytes.
constexpr Fe feFromBytes(const uint8_t* s) {
    uint64_t w[4] = {};
    for (int i = 0; i < 4; ++i) {
        for (int j = 7; j >= 0; --j)
            w[i] = (w[i] << 8) | s[8 * i + j];
    }
    // Bit 255 is kept: limb 4 holds bits 204 to 255.
    return Fe{{w[0] & kMask51, ((w[0] >> 51) | (w[1] << 13)) & kMask51,
               ((w[1] >> 38) | (w[2] << 26)) & kMask51, ((w[2] >> 25) | (w[3] << 39)) & kMask51,
               w[3] >> 12}};
}

inline Fe feSet(uint64_t x) {
    return Fe{{x, 0, 0, 0, 0}};
}

// One carry pass. What leaves limb 4 has weight 2^255, which is 19 modulo p, so it returns to limb
// 0 times 19. Limb 0 may then slightly exceed 51 bits, which the 2^52 bound allows.
inline void feCarry(Fe& h) {
    uint64_t c;
    c = h.v[0] >> 51;
    h.v[0] &= kMask51;
    h.v[1] += c;
    c = h.v[1] >> 51;
    h.v[1] &= kMask51;
    h.v[2] += c;
    c = h.v[2] >> 51;
    h.v[2] &= kMask51;
    h.v[3] += c;
    c = h.v[3] >> 51;
    h.v[3] &= kMask51;
    h.v[4] += c;
    c = h.v[4] >> 51;
    h.v[4] &= kMask51;
    h.v[0] += c * 19;
}

inline Fe feAdd(const Fe& f, const Fe& g) {
    Fe h{{f.v[0] + g.v[0], f.v[1] + g.v[1], f.v[2] + g.v[2], f.v[3] + g.v[3], f.v[4] + g.v[4]}};
    feCarry(h);
    return h;
}

// f - g + 4p: g's limbs stay below 2^53 in reduced form, so no limb goes negative.
inline Fe feSub(const Fe& f, const Fe& g) {
    // 4p spread over the limbs: 4(2^51 - 19) in limb 0 and 4(2^51 - 1) in the others.
    constexpr uint64_t k0 = 0x1FFFFFFFFFFFB4, k1 = 0x1FFFFFFFFFFFFC;
    Fe h{{f.v[0] + k0 - g.v[0], f.v[1] + k1 - g.v[1], f.v[2] + k1 - g.v[2], f.v[3] + k1 - g.v[3],
          f.v[4] + k1 - g.v[4]}};
    feCarry(h);
    return h;
}

// Carries five 128-bit column sums down to limbs. With inputs below 2^52 a column stays under
// 2^111, so each carry fits 64 bits.
inline Fe feReduce(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
    Fe h;
    r1 += static_cast<uint64_t>(r0 >> 51);
    h.v[0] = static_cast<uint64_t>(r0) & kMask51;
    r2 += static_cast<uint64_t>(r1 >> 51);
    h.v[1] = static_cast<uint64_t>(r1) & kMask51;
    r3 += static_cast<uint64_t>(r2 >> 51);
    h.v[2] = static_cast<uint64_t>(r2) & kMask51;
    r4 += static_cast<uint64_t>(r3 >> 51);
    h.v[3] = static_cast<uint64_t>(r3) & kMask51;
    uint64_t c = static_cast<uint64_t>(r4 >> 51);
    h.v[4] = static_cast<uint64_t>(r4) & kMask51;
    // The products in r4 carry no factor 19, which keeps c below 2^56 and this product within 64
    // bits.
    h.v[0] += c * 19;
    // One further carry is enough: limb 1 ends at most slightly above 2^51.
    h.v[1] += h.v[0] >> 51;
    h.v[0] &= kMask51;
    return h;
}

inline Fe feMul(const Fe& f, const Fe& g) {
    const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    const uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
    // Limb products of weight 2^255 or more wrap round with factor 19. Limbs below 2^52 keep these
    // multiples under 2^57.
    const uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
    u128 r0 =
        (u128)f0 * g0 + (u128)f1 * g4_19 + (u128)f2 * g3_19 + (u128)f3 * g2_19 + (u128)f4 * g1_19;
    u128 r1 =
        (u128)f0 * g1 + (u128)f1 * g0 + (u128)f2 * g4_19 + (u128)f3 * g3_19 + (u128)f4 * g2_19;
    u128 r2 = (u128)f0 * g2 + (u128)f1 * g1 + (u128)f2 * g0 + (u128)f3 * g4_19 + (u128)f4 * g3_19;
    u128 r3 = (u128)f0 * g3 + (u128)f1 * g2 + (u128)f2 * g1 + (u128)f3 * g0 + (u128)f4 * g4_19;
    u128 r4 = (u128)f0 * g4 + (u128)f1 * g3 + (u128)f2 * g2 + (u128)f3 * g1 + (u128)f4 * g0;
    return feReduce(r0, r1, r2, r3, r4);
}

inline Fe feSqr(const Fe& f) {
    const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    // Squaring meets each mixed product twice, hence the factor 2, or 38 where it also wraps
    // round.
    const uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1;
    const uint64_t f1_38 = 38 * f1, f2_38 = 38 * f2, f3_38 = 38 * f3;
    const uint64_t f3_19 = 19 * f3, f4_19 = 19 * f4;
    u128 r0 = (u128)f0 * f0 + (u128)f1_38 * f4 + (u128)f2_38 * f3;
    u128 r1 = (u128)f0_2 * f1 + (u128)f2_38 * f4 + (u128)f3_19 * f3;
    u128 r2 = (u128)f0_2 * f2 + (u128)f1 * f1 + (u128)f3_38 * f4;
    u128 r3 = (u128)f0_2 * f3 + (u128)f1_2 * f2 + (u128)f4_19 * f4;
    u128 r4 = (u128)f0_2 * f4 + (u128)f1_2 * f3 + (u128)f2 * f2;
    return feReduce(r0, r1, r2, r3, r4);
}

inline Fe feSqrN(Fe f, int n) {
    for (int i = 0; i < n; ++i)
        f = feSqr(f);
    return f;
}

inline Fe feMulSmall(const Fe& f, uint32_t c) {
    return feReduce((u128)f.v[0] * c, (u128)f.v[1] * c, (u128)f.v[2] * c, (u128)f.v[3] * c,
                    (u128)f.v[4] * c);
}

// z^(2^250 - 1), with z^11 kept for the inverse.
inline Fe fePow250(const Fe& z, Fe& z11) {
    Fe z2 = feSqr(z);
    Fe z9 = feMul(feSqrN(z2, 2), z);
    z11 = feMul(z9, z2);
    // z^22 times z^9 is z^31, that is z^(2^5 - 1). From here on, squaring z^(2^a - 1) b times and
    // multiplying by z^(2^b - 1) gives z^(2^(a+b) - 1).
    Fe z5_0 = feMul(feSqr(z11), z9);
    Fe z10_0 = feMul(feSqrN(z5_0, 5), z5_0);
    Fe z20_0 = feMul(feSqrN(z10_0, 10), z10_0);
    Fe z40_0 = feMul(feSqrN(z20_0, 20), z20_0);
    Fe z50_0 = feMul(feSqrN(z40_0, 10), z10_0);
    Fe z100_0 = feMul(feSqrN(z50_0, 50), z50_0);
    Fe z200_0 = feMul(feSqrN(z100_0, 100), z100_0);
    return feMul(feSqrN(z200_0, 50), z50_0);
}

// sqrtAssist false: z^(p-2), the inverse (0 gives 0); true: z^((p-5)/8).
inline Fe feRecip(const Fe& z, bool sqrtAssist) {
    Fe z11;
    Fe z250 = fePow250(z, z11);
    // Two squarings give exponent 2^252 - 4, and one more z makes 2^252 - 3 = (p - 5)/8.
    if (sqrtAssist)
        return feMul(feSqrN(z250, 2), z);
    // Five squarings give 2^255 - 32, and z^11 makes 2^255 - 21 = p - 2.
    return feMul(feSqrN(z250, 5), z11);
}

// Writes the one canonical encoding below p, which the zero, equality and parity tests rely on
// because a limb form can hold the same residue in several ways.
void feToBytes(uint8_t* s, const Fe& f) {
    Fe h = f;
    feCarry(h);
    feCarry(h);
    // q = 1 exactly when h >= p.
    uint64_t q = (h.v[0] + 19) >> 51;
    // Carries h + 19 through the limbs without storing it; a carry out of bit 255 means h + 19 >=
    // 2^255, so h >= p. For h = p it runs through every limb and the result is 0.
    q = (h.v[1] + q) >> 51;
    q = (h.v[2] + q) >> 51;
    q = (h.v[3] + q) >> 51;
    q = (h.v[4] + q) >> 51;
    h.v[0] += 19 * q;
    h.v[1] += h.v[0] >> 51;
    h.v[0] &= kMask51;
    h.v[2] += h.v[1] >> 51;
    h.v[1] &= kMask51;
    h.v[3] += h.v[2] >> 51;
    h.v[2] &= kMask51;
    h.v[4] += h.v[3] >> 51;
    h.v[3] &= kMask51;
    // Dropping bit 255 after adding 19 subtracts p.
    h.v[4] &= kMask51;
    const uint64_t w[4] = {h.v[0] | (h.v[1] << 51), (h.v[1] >> 13) | (h.v[2] << 38),
                           (h.v[2] >> 26) | (h.v[3] << 25), (h.v[3] >> 39) | (h.v[4] << 12)};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j)
            s[8 * i + j] = static_cast<uint8_t>(w[i] >> (8 * j));
    }
}

bool feIsZero(const Fe& f) {
    uint8_t s[32];
    feToBytes(s, f);
    uint8_t acc = 0;
    // Combines all bytes with no early exit, so the running time does not tell where a nonzero
    // byte sits.
    for (uint8_t b : s)
        acc |= b;
    return acc == 0;
}

bool feEqual(const Fe& a, const Fe& b) {
    return feIsZero(feSub(a, b));
}

// Parity of the canonical value.
int feIsNegative(const Fe& f) {
    uint8_t s[32];
    feToBytes(s, f);
    return s[0] & 1;
}

inline void feCswap(Fe& f, Fe& g, uint64_t bit) {
    // bit must be 0 or 1: it becomes a mask of all zeros or all ones, so the swap needs no branch
    // on a secret.
    const uint64_t mask = 0 - bit;
    for (int i = 0; i < 5; ++i) {
        const uint64_t t = mask & (f.v[i] ^ g.v[i]);
        f.v[i] ^= t;
        g.v[i] ^= t;
    }
}

// y2 = x^3 + 486662 x^2 + x
Fe xToY2(const Fe& x) {
    Fe t = feAdd(feAdd(feSqr(x), feMulSmall(x, 486662)), feSet(1));
    return feMul(t, x);
}

// A square root of u when u is a square: u v (2 u v^2 - 1), v = (2u)^((p-5)/8).
Fe feSqrt(const Fe& u) {
    // The caller must know that u is a square; otherwise the result is no root, and nothing here
    // reports it.
    Fe t1 = feAdd(u, u);
    Fe v = feRecip(t1, true);
    Fe x = feSqr(v);
    Fe t2 = feSub(feMul(t1, x), feSet(1));
    return feMul(u, feMul(v, t2));
}

// Montgomery steps with the same operand roles as the ladder's description.
inline void montPrep(Fe& t1, Fe& t2, const Fe& ax, const Fe& az) {
    t1 = feAdd(ax, az);
    t2 = feSub(ax, az);
}

// Adds two points given their sums and differences from montPrep. dx must be the x coordinate of
// the difference of the two points. t1 and t2 are overwritten, but t3 and t4 are read before that,
// so they may alias them.
inline void montAdd(Fe& t1, Fe& t2, const Fe& t3, const Fe& t4, Fe& ax, Fe& az, const Fe& dx) {
    ax = feMul(t2, t3);
    az = feMul(t1, t4);
    t1 = feAdd(ax, az);
    t2 = feSub(ax, az);
    ax = feSqr(t1);
    t1 = feSqr(t2);
    az = feMul(t1, dx);
}

inline void montDbl(Fe& t1, Fe& t2, const Fe& t3, const Fe& t4, Fe& bx, Fe& bz) {
    t1 = feSqr(t3);
    t2 = feSqr(t4);
    bx = feMul(t1, t2);
    // (x + z)^2 - (x - z)^2 = 4xz.
    t2 = feSub(t1, t2);
    // 121665 is (486662 - 2) / 4.
    bz = feMulSmall(t2, 121665);
    t1 = feAdd(t1, bz);
    bz = feMul(t1, t2);
}

constexpr uint8_t kBase2YBytes[32] = {
    0x3b, 0x58, 0x62, 0x02, 0xbb, 0x74, 0x2c, 0xac, 0x9b, 0x3c, 0x07, 0x25, 0x03, 0x65, 0x85, 0xdb,
    0x66, 0x5d, 0x6e, 0x11, 0xa7, 0x45, 0xc2, 0x3f, 0x96, 0xf2, 0xbe, 0x8e, 0xbc, 0xcc, 0xa3, 0x3e};
constexpr uint8_t kBaseR2YBytes[32] = {
    0x70, 0x16, 0x00, 0x40, 0x19, 0xf2, 0x69, 0xd3, 0x48, 0x22, 0x45, 0x48, 0x9a, 0x67, 0x4d, 0x88,
    0x19, 0x5d, 0xbf, 0x16, 0x74, 0xda, 0x7d, 0xe5, 0x53, 0x5e, 0x05, 0x37, 0x26, 0x35, 0xc0, 0x17};
// Edwards d = -121665/121666, little-endian.
constexpr uint8_t kEdDBytes[32] = {0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41,
                                   0x41, 0x4d, 0x0a, 0x70, 0x00, 0x98, 0xe8, 0x79, 0x77, 0x79, 0x40,
                                   0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52};

constexpr Fe BASE_2Y = feFromBytes(kBase2YBytes);
constexpr Fe BASE_R2Y = feFromBytes(kBaseR2YBytes);
constexpr Fe ED_D = feFromBytes(kEdDBytes);

const Curve25519::Bytes32 ORDER_TIMES_8 = {
    0x68, 0x9f, 0xae, 0xe7, 0xd2, 0x18, 0x93, 0xc0, 0xb2, 0xe6, 0xbc, 0x17, 0xf5, 0xce, 0xf7, 0xa6,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80};

// Clears secret intermediates; the compiler may not drop the stores.
void wipe(void* p, size_t n) {
    OPENSSL_cleanse(p, n);
}

// Sets a minimum only: longer arrays are accepted and their first 32 bytes used.
void need(size_t have, size_t want, const char* what) {
    if (have < want)
        throw std::out_of_range(std::string("Curve25519: array too short: ") + what);
}

}  // namespace

const Curve25519::Bytes32 Curve25519::ZERO = {};
const Curve25519::Bytes32 Curve25519::PRIME = {
    0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
const Curve25519::Bytes32 Curve25519::ORDER = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// ---- byte arithmetic modulo the group order ----

int Curve25519::mula_small(uint8_t* p, const uint8_t* q, int m, const uint8_t* x, int n, int z) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        v += q[i + m] + z * x[i];
        p[i + m] = static_cast<uint8_t>(v);
        v >>= 8;
    }
    return v;
}

// Adds z x y to p, with x of 32 bytes and y of t. It accumulates, so p must hold a valid start
// value, and it writes up to p[t + 31]: 64 bytes when t is 32.
int Curve25519::mula32(uint8_t* p, const uint8_t* x, const uint8_t* y, int t, int z) {
    const int n = 31;
    int w = 0;
    int i = 0;
    for (; i < t; ++i) {
        const int zy = z * y[i];
        w += mula_small(p, p, i, x, n, zy) + p[i + n] + zy * x[n];
        p[i + n] = static_cast<uint8_t>(w);
        w >>= 8;
    }
    p[i + n] = static_cast<uint8_t>(w + p[i + n]);
    return w >> 8;
}

// Long division in base 256: the remainder replaces r and the quotient goes to q, n - t + 1 bytes
// long. The top byte of d must be nonzero, which ORDER meets and egcd32 arranges through numsize.
void Curve25519::divmod(uint8_t* q, uint8_t* r, int n, const uint8_t* d, int t) {
    int rn = 0;
    int dt = d[t - 1] << 8;
    if (t > 1)
        dt |= d[t - 2];
    while (n-- >= t) {
        int z = (rn << 16) | (r[n] << 8);
        if (n > 0)
            z |= r[n - 1];
        // Estimates a quotient byte from the leading bytes only, so it can be one too large.
        z /= dt;
        rn += mula_small(r, r, n - t + 1, d, t, -z);
        q[n - t + 1] = static_cast<uint8_t>((z + rn) & 0xFF);  // rn is 0 or -1
        // When the subtraction went negative, rn is -1 and this adds d back once.
        mula_small(r, r, n - t + 1, d, t, -rn);
        rn = r[n];
        r[n] = 0;
    }
    r[t - 1] = static_cast<uint8_t>(rn);
}

// Counts bytes up to the highest nonzero one: {5, 0, 0} gives 1, all zeros give 0.
int Curve25519::numsize(const uint8_t* x, int n) {
    while (n-- != 0 && x[n] == 0) {
    }
    return n + 1;
}

// Euclid's algorithm for the inverse of a modulo b, destroying both. Throughout, a equals x times
// the original a and b equals y times it, modulo the original b; when one reaches 0, the other's
// coefficient is the inverse. That coefficient can be negative. x and y need 64 bytes each, since
// mula32 writes past the first 32.
uint8_t* Curve25519::egcd32(uint8_t* x, uint8_t* y, uint8_t* a, uint8_t* b) {
    int bn = 32;
    std::memset(x, 0, 32);
    std::memset(y, 0, 32);
    x[0] = 1;
    int an = numsize(a, 32);
    if (an == 0)
        return y;  // division by zero
    uint8_t temp[32] = {};
    for (;;) {
        int qn = bn - an + 1;
        divmod(temp, b, bn, a, an);
        bn = numsize(b, bn);
        if (bn == 0)
            return x;
        mula32(y, x, temp, qn, -1);

        qn = an - bn + 1;
        divmod(temp, a, an, b, bn);
        an = numsize(a, an);
        if (an == 0)
            return y;
        mula32(x, y, temp, qn, -1);
    }
}

void Curve25519::cpy32(uint8_t* d, const uint8_t* s) {
    std::memcpy(d, s, 32);
}

void Curve25519::packUnpack(uint8_t* out, const uint8_t* in) {
    // Reduces modulo p by a round trip: PRIME comes back as zero.
    feToBytes(out, feFromBytes(in));
}

// ---- public operations ----

void Curve25519::clamp(std::span<uint8_t> k) {
    need(k.size(), 32, "k");
    // Clears bit 255, sets bit 254 and clears the low three bits, making k a multiple of 8 in the
    // caller's own buffer. Bytes of all 0xFF end as k[31] = 0x7F and k[0] = 0xF8.
    k[31] &= 0x7F;
    k[31] |= 0x40;
    k[0] &= 0xF8;
}

// Computes the x coordinate of k times a point by a Montgomery ladder. An empty Gx selects the
// base point, x = 9, and an empty s skips the signing key. The formulas for s contain the base
// point's coordinates, so s fits only that case. k is used as given, without clamping.
void Curve25519::core(std::span<uint8_t> Px, std::span<uint8_t> s, std::span<const uint8_t> k,
                      std::span<const uint8_t> Gx) {
    need(Px.size(), 32, "Px");
    need(k.size(), 32, "k");
    if (!Gx.empty())
        need(Gx.size(), 32, "Gx");
    if (!s.empty())
        need(s.size(), 32, "s");

    const Fe dx = Gx.empty() ? feSet(9) : feFromBytes(Gx.data());
    // Slot 0 is doubled, slot 1 receives the sum; the pair is swapped in constant time so
    // that slot 0 always holds the point named by the current key bit.
    Fe x0 = feSet(1), z0 = feSet(0);
    Fe x1 = dx, z1 = feSet(1);
    Fe t1, t2, t3, t4;
    uint64_t swapped = 0;
    for (int i = 31; i >= 0; --i) {
        for (int j = 7; j >= 0; --j) {
            const uint64_t bit = (k[i] >> j) & 1;
            // Swaps only when this bit differs from the previous one, merging the undoing of the
            // last swap with the next.
            feCswap(x0, x1, swapped ^ bit);
            feCswap(z0, z1, swapped ^ bit);
            swapped = bit;
            montPrep(t1, t2, x1, z1);
            montPrep(t3, t4, x0, z0);
            // The sum must come before the doubling, which uses t1 and t2 as scratch space.
            montAdd(t1, t2, t3, t4, x1, z1, dx);
            montDbl(t1, t2, t3, t4, x0, z0);
        }
    }
    // Undoes the last swap, leaving k times the point in slot 0 and k + 1 times it in slot 1.
    feCswap(x0, x1, swapped);
    feCswap(z0, z1, swapped);

    // At infinity z0 is 0, its inverse comes out as 0, and so does the coordinate.
    Fe pu = feMul(x0, feRecip(z0, false));
    uint8_t out[32];
    feToBytes(out, pu);

    if (!s.empty()) {
        // The signing key s with s * |P| = G.
        Fe y2 = xToY2(pu);                                   // Py^2
        Fe qu = feMul(x1, feRecip(z1, false));               // Q = P + G
        Fe t = feAdd(feAdd(qu, pu), feSet(9 + 486662));      // Qx + Px + Gx + A
        Fe d = feSqr(feSub(pu, feSet(9)));                   // (Px - Gx)^2
        // The addition law leaves -2 Py Gy here. The constant is Gy^2 = 9^3 + 486662 * 81 + 9 =
        // 39420360.
        d = feSub(feSub(feMul(t, d), y2), feSet(39420360));  // - Py^2 - Gy^2
        const Fe negPy = feMul(d, BASE_R2Y);
        uint8_t sb[32];
        // Only x is published, so |P| is taken as the point with even y. Negation flips parity
        // modulo an odd p: an odd -Py means an even Py, and k serves as it is; otherwise k is
        // negated modulo the group order.
        if (feIsNegative(negPy)) {
            cpy32(sb, k.data());
        } else {
            mula_small(sb, ORDER_TIMES_8.data(), 0, k.data(), 32, -1);
        }
        uint8_t q[33];
        divmod(q, sb, 32, ORDER.data(), 32);
        uint8_t wx[64], wy[64], ord[32];
        // egcd32 destroys its operands, so it gets a copy of the order.
        cpy32(ord, ORDER.data());
        uint8_t inv[32];
        cpy32(inv, egcd32(wx, wy, sb, ord));
        // A negative coefficient shows in the top bit; adding the order once brings it into range.
        if (inv[31] & 0x80)
            mula_small(inv, inv, 0, ORDER.data(), 32, 1);
        std::memcpy(s.data(), inv, 32);
        wipe(sb, sizeof sb);
        wipe(q, sizeof q);
        wipe(wx, sizeof wx);
        wipe(wy, sizeof wy);
        wipe(inv, sizeof inv);
    }
    // Written last, after k has been read for the final time, so Px may share its buffer.
    std::memcpy(Px.data(), out, 32);
    // The result may be a shared secret; the ladder's points and temporaries hold it too.
    wipe(out, sizeof out);
    for (Fe* f : {&x0, &z0, &x1, &z1, &t1, &t2, &t3, &t4, &pu})
        wipe(f, sizeof *f);
}

void Curve25519::keygen(std::span<uint8_t> P, std::span<uint8_t> s, std::span<uint8_t> k) {
    // The caller's k is changed in place, and the clamped value is the one that matches P and s.
    clamp(k);
    core(P, s, k, {});
}

void Curve25519::curve(std::span<uint8_t> Z, std::span<const uint8_t> k,
                       std::span<const uint8_t> P) {
    // core reads an empty span as the base point, so an empty P must be refused here.
    need(P.size(), 32, "P");
    core(Z, {}, k, P);
}

bool Curve25519::sign(std::span<uint8_t> v, std::span<const uint8_t> h, std::span<const uint8_t> x,
                      std::span<const uint8_t> s) {
    need(v.size(), 32, "v");
    need(h.size(), 32, "h");
    need(x.size(), 32, "x");
    need(s.size(), 32, "s");
    uint8_t tmp[65] = {};
    uint8_t q[33] = {};
    uint8_t w[32] = {};
    mula_small(w, x.data(), 0, h.data(), 32, -1);
    // x - h may be negative, so its top byte is read as signed.
    const int top = static_cast<int8_t>(w[31]);
    // The order's top byte is 16, so this adds or subtracts about as many orders as bring w into a
    // small non-negative range: top -1 adds one, top 32 subtracts one.
    mula_small(w, w, 0, ORDER.data(), 32, (15 - top) / 16);
    mula32(tmp, w, s.data(), 32, 1);
    // The product reduced modulo the order is left in the low 32 bytes of tmp.
    divmod(q, tmp, 64, ORDER.data(), 32);
    uint8_t any = 0;
    for (int i = 0; i < 32; ++i) {
        v[i] = tmp[i];
        any |= tmp[i];
    }
    // A zero v is reported as false; the caller then needs another x.
    return any != 0;
}

// Finds the x coordinate of v |P| + h G in a single ladder over both scalars. The indexes depend
// on v and h, so this suits public values only. The answer is in Y; nothing is compared here.
void Curve25519::verify(std::span<uint8_t> Y, std::span<const uint8_t> v,
                        std::span<const uint8_t> h, std::span<const uint8_t> P) {
    need(Y.size(), 32, "Y");
    need(v.size(), 32, "v");
    need(h.size(), 32, "h");
    need(P.size(), 32, "P");
    Fe p[2] = {feSet(9), feFromBytes(P.data())};
    // s[0] = X(|P| + G), s[1] = X(|P| - G)
    Fe y2 = xToY2(p[1]);
    Fe r = feSqrt(y2);
    const int j = feIsNegative(r);
    Fe t = feAdd(y2, feSet(39420360));
    Fe m = feMul(BASE_2Y, r);
    Fe sq[2];
    // t is Py^2 + Gy^2 and m is 2 Gy r. The parity j of the root decides which of t - m and t + m
    // belongs to the sum with the even-y point |P|.
    sq[j] = feSub(t, m);
    sq[1 - j] = feAdd(t, m);
    Fe w = feRecip(feSqr(feSub(p[1], feSet(9))), false);
    Fe s[2];
    for (int i = 0; i < 2; ++i) {
        s[i] = feSub(feSub(feMul(sq[i], w), p[1]), feSet(9 + 486662));
        // Multiplying by 1 only carries the limbs again.
        s[i] = feMulSmall(s[i], 1);
    }

    // The chain.
    uint8_t d[32];
    int vi = 0, hi = 0, di = 0, nvh = 0;
    for (int i = 0; i < 32; ++i) {
        // Bit n of vi is set where bits n and n - 1 of v differ; the shift by 8 brings in the top
        // bit of the byte before. hi does the same for h.
        vi = (vi >> 8) ^ v[i] ^ (v[i] << 1);
        hi = (hi >> 8) ^ h[i] ^ (h[i] << 1);
        nvh = ~(vi ^ hi);
        di = (nvh & ((di >> 7) & 1)) ^ vi;
        // Each d bit may depend on the one below, so bits are settled upwards: v[0] = 1 with h[0]
        // = 0 gives vi = 3, and the set bits ripple up to d[0] = 0xFF.
        for (int b = 0; b < 7; ++b)
            di ^= nvh & (di & (1 << b)) << 1;
        d[i] = static_cast<uint8_t>(di);
    }
    // Works out the d bit above the top byte, leaving 0 or 1 to choose the starting point G or
    // |P|.
    di = ((nvh & (di & 0x80) << 1) ^ vi) >> 8;

    // y[0] = even P + even G; y[1] = even P + odd G or odd P + even G (by the d bit);
    // y[2] = odd P + odd G
    Fe yx[3] = {feSet(1), p[di], s[0]};
    Fe yz[3] = {feSet(0), feSet(1), feSet(1)};
    Fe t1[3], t2[3];
    vi = 0;
    hi = 0;
    for (int i = 31; i >= 0; --i) {
        // The earlier byte stays above the new one, so that bit 7 can be compared with the bit
        // over it.
        vi = (vi << 8) | v[i];
        hi = (hi << 8) | h[i];
        di = (di << 8) | d[i];
        for (int jj = 7; jj >= 0; --jj) {
            montPrep(t1[0], t2[0], yx[0], yz[0]);
            montPrep(t1[1], t2[1], yx[1], yz[1]);
            montPrep(t1[2], t2[2], yx[2], yz[2]);
            // Counts how many of v and h change between this bit and the one above, which is the
            // slot to double.
            int k = ((vi ^ vi >> 1) >> jj & 1) + ((hi ^ hi >> 1) >> jj & 1);
            // yx[2] and yz[2] serve as scratch, which works because montPrep has already taken
            // their values.
            montDbl(yx[2], yz[2], t1[k], t2[k], yx[0], yz[0]);
            k = (di >> jj & 2) ^ ((di >> jj & 1) << 1);
            // The d bit names the known difference of the two points, G or |P|; k is 0 or 2 here.
            montAdd(t1[1], t2[1], t1[k], t2[k], yx[1], yz[1], p[di >> jj & 1]);
            montAdd(t1[2], t2[2], t1[0], t2[0], yx[2], yz[2], s[((vi ^ hi) >> jj & 2) >> 1]);
        }
    }
    // The number of odd scalars among v and h picks the slot holding the result.
    const int k = (vi & 1) + (hi & 1);
    feToBytes(Y.data(), feMul(yx[k], feRecip(yz[k], false)));
}

bool Curve25519::edwardsToMontgomery(std::span<uint8_t> u, std::span<const uint8_t> ed) {
    need(u.size(), 32, "u");
    need(ed.size(), 32, "ed");
    uint8_t yb[32];
    std::memcpy(yb, ed.data(), 32);
    // The top bit carries the sign of x, and the result depends on y alone.
    yb[31] &= 0x7F;
    const Fe y = feFromBytes(yb);
    const Fe one = feSet(1);
    // x^2 = (y^2 - 1) / (d y^2 + 1) must have a root.
    const Fe yy = feSqr(y);
    const Fe num = feSub(yy, one);
    const Fe den = feAdd(feMul(ED_D, yy), one);
    const Fe den3 = feMul(feSqr(den), den);
    const Fe den7 = feMul(feSqr(den3), den);
    Fe x = feMul(feMul(num, den3), feRecip(feMul(num, den7), true));
    const Fe check = feMul(den, feSqr(x));
    // x is needed only as proof that a root exists. If den x^2 is -num, x times a square root of
    // -1 is the root, so both signs pass. A refusal leaves u unwritten.
    if (!feEqual(check, num) && !feEqual(check, feSub(feSet(0), num)))
        return false;
    // u = (1 + y) / (1 - y); 1 - y = 0 gives 0.
    feToBytes(u.data(), feMul(feAdd(one, y), feRecip(feSub(one, y), false)));
    return true;
}

}  // namespace norvane::kurvo
