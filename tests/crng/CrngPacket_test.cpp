/*
 * Checks the key derivation, the AES layer and the salted encryption built from them. The lower
 * two are compared with published vectors, the upper one with a fixed golden vector, round trips
 * and failure cases. For a message, the shared secret of one private and one public key is
 * combined with the salt into a 48-byte block of key and IV, which then drives AES-CBC. Both
 * parties reach the same block because each holds its own private key and the other's public one.
 */
#include "crng/CrngPacket.h"

#include <gtest/gtest.h>

#include "TestHex.h"
#include "crng/CrngAES.h"
#include "crng/CryptoException.h"
#include "crng/KDF.h"
#include "utils/BYTES.h"

namespace norvane::crng {
namespace {

using testing::cryptoCause;
using testing::cryptoFailure;
using testing::hex;
using testing::unhex;
using Bytes = std::vector<uint8_t>;
using Key = Crng25519::Key;

// Takes the characters without a terminating zero, which would change every digest.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

struct HmacCase {
    Bytes key;
    Bytes data;
    const char* mac;
};

// RFC 2202 section 3.
TEST(KDF, HmacSha1Rfc2202) {
    Bytes key4;
    for (int i = 1; i <= 25; ++i)
        key4.push_back(static_cast<uint8_t>(i));
    // The two 80-byte keys are longer than SHA-1's 64-byte block, so HMAC must hash them down to
    // 20 bytes first. The shorter keys are used directly.
    const HmacCase cases[] = {
        {Bytes(20, 0x0b), text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {text("Jefe"), text("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, Bytes(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Bytes(20, 0x0c), text("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Bytes(80, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Bytes(80, 0xaa),
         text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(KDF::hmacSHA1(c.key, c.data)), c.mac) << c.mac;
}

// The chain equals PBKDF2-HMAC-SHA1 (RFC 6070) for one and two rounds only: further rounds hash
// the running value, not the previous HMAC output.
TEST(KDF, ChainAgainstRfc6070) {
    Bytes out(20);
    KDF::chain(text("password"), text("salt"), 1, out);
    EXPECT_EQ(hex(out), "0c60c80f961f0e71f3a9b524af6012062fe037a6");
    // After round one the running value and the HMAC output are the same bytes, so round two still
    // feeds PBKDF2's input to the HMAC. From round three on they differ.
    KDF::chain(text("password"), text("salt"), 2, out);
    EXPECT_EQ(hex(out), "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
    KDF::chain(text("password"), text("salt"), 4096, out);
    EXPECT_NE(hex(out), "4b007901b765489abead49d926f721d065a429c1");
}

TEST(KDF, DeriveLengths) {
    // 40 bytes are two SHA-1 outputs. derive must equal the 128-round chain cut to length: 25
    // bytes take the whole first block and five bytes of the second, and neither block may depend
    // on the requested length.
    Bytes blocks(40);
    KDF::chain(text("k"), text("s"), 128, blocks);
    EXPECT_EQ(KDF::derive(text("k"), text("s"), 20), Bytes(blocks.begin(), blocks.begin() + 20));
    EXPECT_EQ(KDF::derive(text("k"), text("s"), 25), Bytes(blocks.begin(), blocks.begin() + 25));
    EXPECT_TRUE(KDF::derive(text("k"), text("s"), 0).empty());
}

// NIST SP 800-38A F.2.5 (CBC-AES256.Encrypt); PKCS#5 padding adds one block.
TEST(CrngAES, Sp800_38aCbcAes256) {
    // One 48-byte block holds both inputs: 32 bytes of AES-256 key, then 16 bytes of IV.
    Bytes keyIv = unhex(
        "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"
        "000102030405060708090a0b0c0d0e0f");
    const Bytes plain = unhex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    // 64 bytes of plain text are already whole blocks, so the padding is a full block and the
    // output is 80 bytes. The published vector has no padding, which is why only the first 64
    // bytes are compared.
    Bytes out(80);
    EXPECT_EQ(CrngAES::encrypt(out, 0, plain, keyIv), 80);
    EXPECT_EQ(hex(Bytes(out.begin(), out.begin() + 64)),
              "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
              "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
    Bytes back(80);
    EXPECT_EQ(CrngAES::decrypt(back, 0, out, keyIv), 64);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 64), plain);
    Bytes ranged(80);
    EXPECT_EQ(CrngAES::decrypt(ranged, 0, out, 0, 80, keyIv), 64);

    // A 47-byte block is refused and nothing is written.
    Bytes untouched(80, 0xEE);
    Bytes shortBlock(keyIv.begin(), keyIv.begin() + 47);
    EXPECT_THROW(CrngAES::encrypt(untouched, 0, plain, shortBlock), CryptoException);
    EXPECT_EQ(untouched, Bytes(80, 0xEE));
    // Output room too small.
    Bytes small(70, 0xEE);
    // The 64 plain bytes would fit into 70, but the padded 80 don't. The room has to be checked
    // for the padded size before the first byte is written.
    EXPECT_THROW(CrngAES::encrypt(small, 0, plain, keyIv), CryptoException);
    EXPECT_EQ(small, Bytes(70, 0xEE));
    // A ciphertext that is no whole number of blocks.
    EXPECT_NE(cryptoCause([&] { CrngAES::decrypt(back, 0, Bytes(17, 1), keyIv); }), "<none>");
}

// Two parties made from fixed seeds, so their shared secret is the same on every run. The Cert
// keys hold just the public part of a pair, which is what the other side would have.
class EncryptSalt : public ::testing::Test {
protected:
    void SetUp() override {
        Bytes s1(32, 0x33), s2(32, 0x44);
        sender = Key::test(s1);
        recipient = Key::test(s2);
        senderCert = std::make_shared<Key>(128);
        senderCert->setPublicEd(sender->exportRawPubKey(), 0);
        recipientCert = std::make_shared<Key>(128);
        recipientCert->setPublicEd(recipient->exportRawPubKey(), 0);
    }
    std::shared_ptr<Key> sender, recipient, senderCert, recipientCert;
};

TEST_F(EncryptSalt, GoldenVectorFromPython) {
    // tests/crng/make_vectors.py
    EXPECT_EQ(hex(sender->sharedSecret(*recipientCert)),
              "619ad4af525de15f270de0b2609f1954c6daafbe63148e72b43b913fadf2655c");
    Bytes salt;
    for (int i = 0xA0; i < 0xB0; ++i)
        salt.push_back(static_cast<uint8_t>(i));
    const Bytes plain = text("The quick brown fox jumps over the lazy dog");
    const Bytes enc = CrngPacket::encryptSalt(plain, salt, *sender, *recipientCert);
    EXPECT_EQ(hex(enc),
              "18879bdbd5d5b1dea3ef745760fd559a45e490f493f3ddc3190d5f4f2cd2e344"
              "8134f6c6cfda903c8d36d9d2336d5bbc");
    // Decryption swaps the roles: the sender's public key with the recipient's private key gives
    // the same shared secret as the pair used for encryption.
    EXPECT_EQ(CrngPacket::decryptSalt(enc, salt, *senderCert, *recipient), plain);
}

TEST_F(EncryptSalt, LengthsAndRoundTrips) {
    const Bytes salt(16, 7);
    for (size_t n : {0u, 15u, 16u, 17u, 200u}) {
        Bytes data(n);
        for (size_t i = 0; i < n; ++i)
            data[i] = static_cast<uint8_t>(i * 31);
        const Bytes enc = CrngPacket::encryptSalt(data, salt, *sender, *recipientCert);
        // Rounds up to the next whole block and always adds padding: 15 gives 16, 16 gives 32, and
        // 200 gives 208.
        EXPECT_EQ(enc.size(), (n + 16) & ~size_t{15}) << n;
        EXPECT_EQ(CrngPacket::decryptSalt(enc, salt, *senderCert, *recipient), data) << n;
    }
    const Bytes data = text("same content");
    // Nothing random enters the result: the same data, salt and keys give the same bytes, and it
    // takes another salt to change them.
    EXPECT_EQ(CrngPacket::encryptSalt(data, salt, *sender, *recipientCert),
              CrngPacket::encryptSalt(data, salt, *sender, *recipientCert));
    EXPECT_NE(CrngPacket::encryptSalt(data, salt, *sender, *recipientCert),
              CrngPacket::encryptSalt(data, Bytes(16, 8), *sender, *recipientCert));
}

TEST_F(EncryptSalt, SaltKeysTheHmacAsRfc2104Says) {
    const Bytes z = sender->sharedSecret(*recipientCert);
    Bytes a(48), b(48);
    // Empty salt: the key is 64 zero bytes.
    CrngPacket::deriveKeyIv({}, z, a);
    CrngPacket::deriveKeyIv(Bytes(64, 0), z, b);
    EXPECT_EQ(a, b);
    // A salt longer than 64 bytes keys the HMAC with its SHA-1 digest.
    const Bytes longSalt(100, 0x5a);
    CrngPacket::deriveKeyIv(longSalt, z, a);
    CrngPacket::deriveKeyIv(utils::BYTES::SHA1(longSalt), z, b);
    EXPECT_EQ(a, b);
}

TEST_F(EncryptSalt, Failures) {
    EXPECT_EQ(cryptoFailure([&] {
                  // Both keys are public-only here, so no shared secret can be formed.
                  CrngPacket::encryptSalt(text("x"), Bytes(16), *senderCert, *recipientCert);
              }),
              "need one private key to calculate shared secret");
    const Bytes enc = CrngPacket::encryptSalt(text("hello"), Bytes(16, 1), *sender, *recipientCert);
    // A wrong salt either fails on the padding or yields other bytes.
    try {
        // Both outcomes are allowed because CBC padding is a weak check: a wrong key can leave a
        // last byte of 0x01, about one time in 256, which passes as valid padding.
        EXPECT_NE(CrngPacket::decryptSalt(enc, Bytes(16, 2), *senderCert, *recipient),
                  text("hello"));
    } catch (const CryptoException&) {
    }
    // 17 bytes are one block and one byte over, which the cipher can't finish.
    EXPECT_NE(cryptoCause([&] {
                  CrngPacket::decryptSalt(Bytes(17, 0), Bytes(16, 1), *senderCert, *recipient);
              }),
              "<none>");
}

}  // namespace
}  // namespace norvane::crng
