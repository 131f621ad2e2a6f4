/*
 * Checks digests, provider selection and Ed25519 key helpers through static calls, comparing
 * results with published vectors or with each other. Byte arrays go in as text or hex, and the
 * SHA-512 overloads are tied together by requiring the same digest from whole arrays, slices and
 * caller-supplied buffers. The provider setting is state shared by these calls, so the test that
 * changes it has to put it back. The curve tests start from scalar 1 and the base point, whose
 * encodings are known, and build the shared-secret check on the conversions tested before it.
 */
#include "crng/CryptoNgin.h"

#include <gtest/gtest.h>

#include "TestHex.h"
#include "crng/CryptoException.h"

namespace norvane::crng {
namespace {

using testing::hex;
using testing::unhex;
using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// FIPS 180-4 examples (one and two blocks).
TEST(CryptoNgin, Sha512Vectors) {
    EXPECT_EQ(hex(CryptoNgin::SHA512(text("abc"))),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba"
              "3c23a3feebbd"
              "454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(hex(CryptoNgin::SHA512(
                  text("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                       "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"))),
              "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b"
              "99dec4b5433a"
              "c7d329eeb6dd26545e96e55b874be909");
    const Bytes big = text("xxabcyy");
    // Offset 2 and length 3 select "abc" from the seven bytes. Offset 5 with length 3 would end at
    // 8, one past the array.
    EXPECT_EQ(CryptoNgin::SHA512(big, 2, 3), CryptoNgin::SHA512(text("abc")));
    EXPECT_THROW(CryptoNgin::SHA512(big, 5, 3), std::out_of_range);
}

TEST(CryptoNgin, Sha512OutputForms) {
    const Bytes abc = text("abc");
    Bytes out(70, 0xEE);
    // A full digest takes 64 bytes, so a stated room of 63 is refused even though the buffer
    // itself is larger.
    EXPECT_THROW(CryptoNgin::SHA512(out, 0, 63, abc), CryptoException);
    EXPECT_EQ(CryptoNgin::SHA512(out, 2, 64, abc), 64);
    EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 66), CryptoNgin::SHA512(abc));
    // The digest fills indexes 2 to 65, so the neighbours at 1 and 66 must keep their 0xEE filler.
    EXPECT_EQ(out[1], 0xEE);
    EXPECT_EQ(out[66], 0xEE);
    Bytes part(64, 0xEE);
    EXPECT_EQ(CryptoNgin::partialSHA512(part, 0, 0, abc, 0, 3), 0);
    EXPECT_EQ(part, Bytes(64, 0xEE));
    EXPECT_EQ(CryptoNgin::partialSHA512(part, 0, 64, abc, 0, 3), 64);
    EXPECT_EQ(part, CryptoNgin::SHA512(abc));
    // These values lie just outside each end of the accepted range. The message is compared too,
    // so another invalid_argument would not pass.
    for (int32_t bad : {65, -1}) {
        try {
            CryptoNgin::partialSHA512(part, 0, bad, abc, 0, 3);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "SHA512 length must be 0-64");
        }
    }
}

TEST(CryptoNgin, ProviderSelection) {
    EXPECT_EQ(CryptoNgin::cryptoProvider(), std::optional<std::string>("BC"));
    EXPECT_THROW(CryptoNgin::setCryptoProvider(std::string()), std::invalid_argument);
    CryptoNgin::setCryptoProvider(std::nullopt);
    EXPECT_NE(CryptoNgin::getDigest("SHA-512"), nullptr);
    EXPECT_NE(CryptoNgin::getCipher("AES/CBC/PKCS5Padding"), nullptr);
    EXPECT_THROW(CryptoNgin::getCipher("Rot13/XYZ"), std::runtime_error);
    // The setting outlives this call and affects later digests, so "BC" must be restored before
    // the test ends.
    CryptoNgin::setCryptoProvider(std::string("nosuchprovider"));
    EXPECT_THROW(CryptoNgin::SHA512(text("abc")), CryptoException);
    EXPECT_THROW(CryptoNgin::getDigest("SHA-512"), std::runtime_error);
    CryptoNgin::setCryptoProvider(std::string("BC"));
    EXPECT_NO_THROW(CryptoNgin::SHA512(text("abc")));
}

TEST(CryptoNgin, EdwardsHelpers) {
    // The scalar is little-endian, so this is the number 1 and its public key is the base point
    // itself. Clamping the scalar first would give another point.
    Bytes one(32, 0);
    one[0] = 1;
    const std::string base = "5866666666666666666666666666666666666666666666666666666666666666";
    EXPECT_EQ(hex(CryptoNgin::privKeyToPubKey(one)), base);
    // The Ed25519 base point corresponds to u = 9 on Curve25519, also little-endian.
    Bytes nine(32, 0);
    nine[0] = 9;
    EXPECT_EQ(CryptoNgin::convertEdKeyToCurveKey(unhex(base)), nine);
    // No point on the curve has y = 2, so decoding must fail rather than return bytes.
    Bytes notAPoint(32, 0);
    notAPoint[0] = 2;
    try {
        CryptoNgin::convertEdKeyToCurveKey(notAPoint);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "not a valid GroupElement");
    }
    EXPECT_THROW(CryptoNgin::privKeyToPubKey(Bytes(31)), std::out_of_range);
    auto priv = CryptoNgin::openPrivateKey(Bytes(64, 0x11));
    EXPECT_EQ(Bytes(priv->A.begin(), priv->A.end()), CryptoNgin::privKeyToPubKey(Bytes(32, 0x11)));
    // The shared secret of scalar k with the base point's Ed25519 form is k*9.
    Bytes k(32, 0x40);
    // 0x48 has its low three bits clear, and the last byte 0x40 has bit 7 clear and bit 6 set.
    // Clamping therefore leaves k unchanged, and both sides of the comparison use the same scalar.
    k[0] = 0x48;
    const Bytes z = CryptoNgin::caclulateSharedSecret(k, unhex(base));
    Bytes kPub(32);
    EXPECT_EQ(z, CryptoNgin::convertEdKeyToCurveKey(CryptoNgin::privKeyToPubKey(k)));
}

// The statement runs in a child process, so its exit does not end the test run.
TEST(CryptoNginDeathTest, InitializationErrorExitsWithStatusOne) {
    EXPECT_EXIT(CryptoNgin::initializationError(std::runtime_error("boom")),
                ::testing::ExitedWithCode(1), "runtime_error: boom");
}

}  // namespace
}  // namespace norvane::crng
