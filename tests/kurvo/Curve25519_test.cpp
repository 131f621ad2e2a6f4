/*
 * Checks a Curve25519 ladder, its clamping, its field packing and the signing scheme on top of it
 * against fixed vectors and against libsodium. Values travel as 32-byte little-endian arrays:
 * hex32 reads them from text, x25519 clamps its own copy of the scalar and runs the ladder, and
 * toHex turns the result back into text. Scalars that must stay unclamped go straight to core or
 * curve; their results are compared with libsodium's Ed25519 multiplication once
 * edwardsToMontgomery has mapped the point to a u-coordinate.
 */
#include "kurvo/Curve25519.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

namespace norvane::kurvo {

// Reaches the internal helpers.
struct Curve25519Probe {
    static int mula_small(uint8_t* p, const uint8_t* q, int m, const uint8_t* x, int n, int z) {
        return Curve25519::mula_small(p, q, m, x, n, z);
    }
    static void packUnpack(uint8_t* out, const uint8_t* in) { Curve25519::packUnpack(out, in); }
};

namespace {

using B32 = std::array<uint8_t, 32>;

// Needs at least 64 hex digits; a shorter string makes substr or stoi throw, and digits beyond 64
// are ignored. The first pair becomes byte 0, the least significant one, so "0900...00" is the
// number 9.
B32 hex32(const std::string& h) {
    B32 out{};
    for (size_t i = 0; i < 32; ++i)
        out[i] = static_cast<uint8_t>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
    return out;
}

// Writes the high nibble first and in lower case, so expected strings must be lower case too: 0x4A
// gives d[4] and d[10], "4a".
std::string toHex(std::span<const uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// k is taken by value, so clamping stays inside this call. IteratedVector depends on that, since
// it reuses the unclamped k as the next u.
B32 x25519(B32 k, const B32& u) {
    Curve25519::clamp(k);
    B32 out{};
    Curve25519::curve(out, k, u);
    return out;
}

B32 nine() {
    B32 b{};
    b[0] = 9;
    return b;
}

// Hex strings in byte order, least significant byte first. The scalar is stored unclamped, because
// x25519 clamps it.
struct X25519Case {
    const char* name;
    const char* scalar;
    const char* u;
    const char* out;
};

// RFC 7748 section 5.2 vector 1, section 6.1 (public keys and shared secret). Vector 2 has bit 255
// of u set, which the ladder does not mask: it computes with u - 2^255 + 19 (value from the
// `cryptography` package's X25519 of that u).
const X25519Case kX25519Cases[] = {
    {"rfc7748_5_2_vector1", "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
     "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
     "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
    {"rfc7748_6_1_alice_public", "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
     "0900000000000000000000000000000000000000000000000000000000000000",
     "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
    {"rfc7748_6_1_bob_public", "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
     "0900000000000000000000000000000000000000000000000000000000000000",
     "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
    {"rfc7748_6_1_alice_shared", "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
     "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
     "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
    {"rfc7748_6_1_bob_shared", "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
     "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
     "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
    {"bit255_not_masked", "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
     "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
     "d5f33573c9f6b8129483acce1e2534e95d3c41af6b00d0d30437b87cada57e4a"},
};

class X25519Vectors : public ::testing::TestWithParam<X25519Case> {};

TEST_P(X25519Vectors, ClampedLadderGivesTheVector) {
    const auto& c = GetParam();
    EXPECT_EQ(toHex(x25519(hex32(c.scalar), hex32(c.u))), c.out);
}

// The row name becomes part of the test name, so googletest requires it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rfc7748, X25519Vectors, ::testing::ValuesIn(kX25519Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The last byte of u is 0x93, which has its top bit set. Masking would turn it into 0x13 and give
// the other result.
TEST(Curve25519, Bit255OfUDiffersFromRfc7748) {
    // RFC 7748 masks bit 255 and gets 95cbde94...; the ladder does not.
    const B32 got =
        x25519(hex32("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d"),
               hex32("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493"));
    EXPECT_NE(toHex(got), "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
}

TEST(Curve25519, IteratedVector) {
    B32 k = nine(), u = nine();
    for (int i = 1; i <= 1000; ++i) {
        const B32 r = x25519(k, u);
        // u must take the old k before k is overwritten with the result; the swapped order would
        // feed r in as both inputs of the next round.
        u = k;
        k = r;
        if (i == 1) {
            EXPECT_EQ(toHex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(toHex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(Curve25519, CoreDoesNotClamp) {
    // An unclamped scalar (low bits set, bit 254 clear) is used as given: k*B, not clamp(k)*B.
    B32 k = hex32("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449a04");
    // The first byte is 0xA5, and 0xA5 & 7 is 5. Clamping would therefore change the scalar, and
    // the comparison with the clamping libsodium call below means something.
    ASSERT_NE(k[0] & 7, 0);
    B32 core{}, x{};
    Curve25519::core(core, {}, k, nine());
    Curve25519::curve(x, k, nine());
    EXPECT_EQ(core, x);
    B32 lib{};
    ASSERT_EQ(crypto_scalarmult_curve25519_base(lib.data(), k.data()), 0);  // clamps
    EXPECT_NE(core, lib);
    // k*B through Ed25519 without clamping, mapped to u.
    B32 ed{}, u{};
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(ed.data(), k.data()), 0);
    ASSERT_TRUE(Curve25519::edwardsToMontgomery(u, ed));
    EXPECT_EQ(core, u);
}

TEST(Curve25519, AllScalarBitsCount) {
    // Bit 255 of the scalar takes part: k*B = (k mod order)*B.
    for (int round = 0; round < 8; ++round) {
        B32 k{};
        randombytes_buf(k.data(), k.size());
        k[31] |= 0x80;
        // The libsodium reduction reads 64 bytes, so the scalar fills the low half and the high
        // half stays zero, which leaves its value unchanged.
        unsigned char wide[64] = {}, red[32];
        std::copy(k.begin(), k.end(), wide);
        crypto_core_ed25519_scalar_reduce(red, wide);
        B32 core{}, ed{}, u{};
        Curve25519::core(core, {}, k, {});
        // The reduced scalar is below the group order, slightly over 2^252. Bit 255 thus reaches
        // libsodium as part of the residue, while core gets it directly.
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(ed.data(), red), 0);
        ASSERT_TRUE(Curve25519::edwardsToMontgomery(u, ed));
        EXPECT_EQ(core, u) << round;
    }
}

TEST(Curve25519, RandomClampedScalarsAgreeWithLibsodium) {
    for (int round = 0; round < 32; ++round) {
        B32 a{};
        randombytes_buf(a.data(), a.size());
        // The Ed25519 call below does not clamp, so the scalar must be clamped here for the
        // results to agree. The libsodium X25519 calls clamp again, which changes nothing.
        Curve25519::clamp(a);
        B32 ours{}, lib{}, ed{}, mapped{};
        Curve25519::core(ours, {}, a, nine());
        ASSERT_EQ(crypto_scalarmult_curve25519_base(lib.data(), a.data()), 0);
        EXPECT_EQ(ours, lib);
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(ed.data(), a.data()), 0);
        ASSERT_TRUE(Curve25519::edwardsToMontgomery(mapped, ed));
        EXPECT_EQ(ours, mapped);
        // Key agreement with a random peer point.
        B32 b{}, pb{}, s1{}, s2{};
        randombytes_buf(b.data(), b.size());
        // b goes in raw because libsodium clamps it itself; only the resulting public key pb is
        // used afterwards.
        ASSERT_EQ(crypto_scalarmult_curve25519_base(pb.data(), b.data()), 0);
        Curve25519::curve(s1, a, pb);
        ASSERT_EQ(crypto_scalarmult_curve25519(s2.data(), a.data(), pb.data()), 0);
        EXPECT_EQ(s1, s2);
    }
}

TEST(Curve25519, AbsentBaseIsNine) {
    B32 k{};
    randombytes_buf(k.data(), k.size());
    B32 a{}, b{};
    Curve25519::core(a, {}, k, {});
    Curve25519::core(b, {}, k, nine());
    EXPECT_EQ(a, b);
}

TEST(Curve25519, ZeroInputsGiveZero) {
    B32 out{}, k{};
    randombytes_buf(k.data(), k.size());
    // Filled with a pattern so that the check fails if the call leaves the buffer untouched.
    out.fill(0xAA);
    Curve25519::core(out, {}, Curve25519::ZERO, nine());
    EXPECT_EQ(out, Curve25519::ZERO);
    out.fill(0xAA);
    Curve25519::curve(out, k, Curve25519::ZERO);
    EXPECT_EQ(out, Curve25519::ZERO);
}

TEST(Curve25519, PackUnpackCanonical) {
    B32 out{};
    Curve25519Probe::packUnpack(out.data(), Curve25519::PRIME.data());
    EXPECT_EQ(out, Curve25519::ZERO);
    B32 pPlus1 = Curve25519::PRIME;
    // The prime 2^255 - 19 ends in the low byte 0xED, so adding one gives 0xEE without a carry
    // into the next byte.
    pPlus1[0] += 1;  // 2^255 - 18
    Curve25519Probe::packUnpack(out.data(), pPlus1.data());
    B32 one{};
    one[0] = 1;
    EXPECT_EQ(out, one);
    B32 top{};
    top[31] = 0x80;  // 2^255 = 19 mod p: bit 255 is not cleared
    Curve25519Probe::packUnpack(out.data(), top.data());
    B32 nineteen{};
    nineteen[0] = 19;
    EXPECT_EQ(out, nineteen);
}

TEST(Curve25519, EdwardsMap) {
    B32 u{};
    // Ed25519 base point.
    ASSERT_TRUE(Curve25519::edwardsToMontgomery(
        u, hex32("5866666666666666666666666666666666666666666666666666666666666666")));
    EXPECT_EQ(u, nine());
    // y = 1
    B32 y1{};
    // Here 1 - y is zero, so the quotient has no value. The map is expected to succeed with u = 0
    // instead of refusing the point.
    y1[0] = 1;
    u.fill(0xAA);
    ASSERT_TRUE(Curve25519::edwardsToMontgomery(u, y1));
    EXPECT_EQ(u, Curve25519::ZERO);
    // y = 2 is no point (x^2 would be a non-square).
    B32 y2{};
    y2[0] = 2;
    EXPECT_FALSE(Curve25519::edwardsToMontgomery(u, y2));
}

TEST(Curve25519, ShortArraysAreRefused) {
    // A vector carries its length at run time, so a 31-byte buffer still compiles and has to be
    // caught by a check during the call.
    std::vector<uint8_t> shortOut(31);
    B32 k{};
    EXPECT_THROW(Curve25519::curve(shortOut, k, nine()), std::out_of_range);
    EXPECT_THROW(Curve25519::clamp(shortOut), std::out_of_range);
}

TEST(Curve25519, ClampAndKeygen) {
    B32 k;
    k.fill(0xFF);
    B32 k2 = k;
    // Clamping clears the three low bits, 0xFF to 0xF8, and the top bit of the last byte, 0xFF to
    // 0x7F.
    Curve25519::clamp(k);
    EXPECT_EQ(k[0], 0xF8);
    EXPECT_EQ(k[31], 0x7F);
    B32 P{};
    // keygen clamps the private key in the caller's buffer: k2 went in as all 0xFF and must come
    // back equal to the clamped k.
    Curve25519::keygen(P, {}, k2);
    EXPECT_EQ(k2, k);
    B32 expect{};
    Curve25519::curve(expect, k, nine());
    EXPECT_EQ(P, expect);
}

TEST(Curve25519, CompanionSchemeSignsAndVerifies) {
    int signedCount = 0;
    for (int round = 0; round < 24; ++round) {
        B32 k{}, P{}, s{}, h{}, x{}, v{}, Y{}, xG{};
        randombytes_buf(k.data(), k.size());
        Curve25519::keygen(P, s, k);
        randombytes_buf(h.data(), h.size());
        randombytes_buf(x.data(), x.size());
        // Clearing the top four bits keeps the value under 2^252, which is smaller than the order.
        h[31] &= 0x0F;  // below the order
        x[31] &= 0x0F;
        // sign can refuse a combination of values. Such rounds are skipped, and the count checked
        // at the end keeps the test from passing with no signature made.
        if (!Curve25519::sign(v, h, x, s))
            continue;
        ++signedCount;
        // verify gets v, h and the public key, but not x, and must still arrive at the
        // u-coordinate of x times the base point.
        Curve25519::verify(Y, v, h, P);
        Curve25519::curve(xG, x, nine());
        EXPECT_EQ(Y, xG) << round;
        // Another hash does not give the signer's value.
        h[0] ^= 1;
        Curve25519::verify(Y, v, h, P);
        EXPECT_NE(Y, xG) << round;
    }
    EXPECT_GT(signedCount, 0);
}

// With x equal to h their difference is zero, and sign must report failure for it.
TEST(Curve25519, SignWithXEqualHIsZero) {
    B32 k{}, P{}, s{}, h{}, v{};
    randombytes_buf(k.data(), k.size());
    Curve25519::keygen(P, s, k);
    randombytes_buf(h.data(), h.size());
    h[31] &= 0x0F;
    EXPECT_FALSE(Curve25519::sign(v, h, h, s));
}

// Computes q + m + z*x over two little-endian bytes: 0 + 0 - 1 leaves 0xFFFF, and the borrow comes
// back as -1.
TEST(Curve25519, MulaSmallBorrow) {
    uint8_t q[2] = {0x00, 0x00}, x[2] = {0x01, 0x00}, p[2];
    EXPECT_EQ(Curve25519Probe::mula_small(p, q, 0, x, 2, -1), -1);
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(p[1], 0xFF);
}

}  // namespace
}  // namespace norvane::kurvo
