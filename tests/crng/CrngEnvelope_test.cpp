/*
 * Builds envelopes between freshly generated keys, parses them and checks what each stage allows.
 * An envelope is a type byte, the clear length L as a varint, a block count, 64 bytes of header,
 * the clear part, the encrypted blocks and a 64-byte signature. Parsing fixes the positions,
 * verify opens the clear part, and decrypt, which also verifies, opens the secret. The tests cover
 * the round trip, sizes, damaged lengths, wrong keys and flipped bits.
 */
#include "crng/CrngEnvelope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crng/CrngSavedKey.h"
#include "crng/CryptoException.h"

namespace norvane::crng {
namespace {

using Bytes = std::vector<uint8_t>;
using Key = Crng25519::Key;

// The step of 7 is odd, so the byte values repeat only after 256 positions and a shifted or
// truncated copy shows up in a comparison.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Expects the call to fail with a CryptoException of exactly that message.
template <class F>
void expectCrypto(F f, const std::string& message) {
    try {
        f();
        // ADD_FAILURE records the failure without throwing, so it can't be mistaken for the
        // expected exception. An exception of another type leaves the helper and fails the test.
        ADD_FAILURE() << "no failure, expected " << message;
    } catch (const CryptoException& e) {
        EXPECT_EQ(e.what(), message);
    }
}

CrngEnvelope parse(const Bytes& b) {
    return CrngEnvelope(b, 0, static_cast<int32_t>(b.size()));
}

// gtest builds a new fixture for each test, so keys are never shared between tests. 127 is the
// largest length that fits a one-byte varint, and 40 is not a multiple of 16, so padding is
// visible in the lengths.
class EnvelopeTest : public ::testing::Test {
protected:
    std::shared_ptr<Key> sender = CrngSavedKey::generate({}, nullptr);
    std::shared_ptr<Key> recipient = CrngSavedKey::generate(Bytes{'r'}, nullptr);
    std::shared_ptr<Key> third = CrngSavedKey::generate({}, nullptr);
    Bytes clear = pattern(127, 1);
    Bytes secret = pattern(40, 9);
};

TEST_F(EnvelopeTest, RoundTrip) {
    Bytes env = CrngEnvelope::encrypt(clear, secret, *sender, *recipient);
    EXPECT_EQ(env[0], 1);
    EXPECT_EQ(env[1], 0x7F);  // L = 127 in one byte
    EXPECT_EQ(env[2], 3);     // 40 bytes: 3 blocks

    CrngEnvelope p = parse(env);
    EXPECT_EQ(p.type(), 1);
    EXPECT_EQ(p.infoLen(), 127);
    EXPECT_EQ(p.cipherLen(), 48);
    EXPECT_EQ(p.toKeyID(), CrngSavedKey::getIDUUID(*recipient));
    EXPECT_EQ(p.fromKeyID(), CrngSavedKey::getIDUUID(*sender));
    EXPECT_EQ(p.sigPos() + 64, int32_t(env.size()));

    EXPECT_TRUE(p.verify(*sender));
    EXPECT_EQ(p.getUnencrypted(), clear);
    EXPECT_TRUE(p.decrypt(*recipient, *sender));
    EXPECT_EQ(p.getDecrypted(), secret);
    // cipherLen changes meaning with the state: 48 padded bytes before decryption, 40 bytes of
    // content after it. Read it before decrypt if the size on the wire is needed.
    EXPECT_EQ(p.cipherLen(), 40);

    // A second decrypt does nothing more.
    Bytes after = p.cipherText();
    EXPECT_TRUE(p.decrypt(*recipient, *sender));
    EXPECT_EQ(p.cipherText(), after);
    EXPECT_EQ(p.getDecrypted(), secret);

    // Every envelope has its own ephemeral key.
    EXPECT_NE(CrngEnvelope::encrypt(clear, secret, *sender, *recipient), env);
}

TEST_F(EnvelopeTest, LengthsOfTheParts) {
    struct Case {
        size_t clearLen, secretLen;
        int32_t blocks;
        size_t lengthBytesOfL;
    } cases[] = {{0, 0, 1, 1}, {0, 15, 1, 1}, {3, 16, 2, 1}, {128, 17, 2, 2}, {300, 200, 13, 2}};
    // Padding adds at least one byte, so 15 bytes fill one block but 16 need two, and 200 need 13
    // (208 bytes). For 300/200 the total is 1 + 2 + 1 + 64 + 300 + 208 + 64 = 640.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clearLen << "/" << c.secretLen);
        Bytes cl = pattern(c.clearLen, 3), se = pattern(c.secretLen, 5);
        Bytes env = CrngEnvelope::encrypt(cl, se, *sender, *recipient);
        EXPECT_EQ(env.size(), 1 + c.lengthBytesOfL + 1 + 64 + c.clearLen + 16 * c.blocks + 64);
        CrngEnvelope p = parse(env);
        EXPECT_EQ(p.cipherLen(), 16 * c.blocks);
        EXPECT_EQ(p.infoLen(), int32_t(c.clearLen));
        // Must be an ASSERT: the getters below throw while the envelope is not decrypted.
        ASSERT_TRUE(p.decrypt(*recipient, *sender));
        EXPECT_EQ(p.getUnencrypted(), cl);
        EXPECT_EQ(p.getDecrypted(), se);
    }
}

TEST_F(EnvelopeTest, ParsingBoundsAndOffsets) {
    Bytes env = CrngEnvelope::encrypt(clear, secret, *sender, *recipient);

    Bytes wrongType = env;
    wrongType[0] = 2;
    expectCrypto([&] { parse(wrongType); }, "malformed packet, unrecognized type");
    expectCrypto([&] { CrngEnvelope(env, 0, int32_t(env.size()) - 1); },
                 "malformed packet, not enough data?");
    // The cuts leave nothing, the type alone, the type and L, the three leading bytes, and an end
    // inside the 64 bytes that follow them.
    for (size_t cut : {0, 1, 2, 3, 40}) {
        expectCrypto([&] { CrngEnvelope(env, 0, int32_t(cut)); },
                     "malformed packet, not enough data?");
    }

    // Lengths that read as negative or overlong make no positions.
    Bytes negativeL = {1, 0xff, 0xff, 0xff, 0xff, 0x0f, 1};
    // The five bytes after the type are a varint with all 32 bits set, so L reads as -1. Growing
    // the array to 400 bytes makes sure that the length itself is refused and not a short buffer.
    negativeL.resize(400, 0);
    expectCrypto([&] { parse(negativeL); }, "malformed packet, not enough data?");
    // L is 0 here. Read as a varint, the next five bytes are 2147483647, and that many 16-byte
    // blocks no longer fit a 32-bit length.
    Bytes hugeB = {1, 0, 0xff, 0xff, 0xff, 0xff, 0x07};
    hugeB.resize(400, 0);
    expectCrypto([&] { parse(hugeB); }, "malformed packet, not enough data?");
    // No byte after the type ends the varint. The caller must still see a CryptoException, not the
    // std::out_of_range that rdVarIntAt gives for an unterminated number.
    Bytes endless(30, 0x80);
    endless[0] = 1;
    expectCrypto([&] { parse(endless); }, "malformed packet, not enough data?");

    // Trailing bytes are ignored; an offset into a larger array reads the same envelope.
    Bytes longer = env;
    longer.insert(longer.end(), {9, 9, 9});
    CrngEnvelope trailing = parse(longer);
    EXPECT_EQ(trailing.sigPos(), parse(env).sigPos());
    EXPECT_TRUE(trailing.decrypt(*recipient, *sender));
    EXPECT_EQ(trailing.getDecrypted(), secret);

    Bytes framed(5, 0xaa);
    framed.insert(framed.end(), env.begin(), env.end());
    framed.insert(framed.end(), 7, 0xbb);
    // The object keeps just the given range, so its positions count from the start of the envelope
    // and not from the start of framed.
    CrngEnvelope inner(framed, 5, int32_t(env.size()));
    EXPECT_EQ(inner.cipherText(), env);
    EXPECT_TRUE(inner.decrypt(*recipient, *sender));
    EXPECT_EQ(inner.getDecrypted(), secret);

    // A range outside the array is a caller's mistake and gives std::out_of_range, unlike bad
    // content, which gives a CryptoException.
    EXPECT_THROW(CrngEnvelope(env, 1, int32_t(env.size())), std::out_of_range);
    EXPECT_THROW(CrngEnvelope(env, -1, 3), std::out_of_range);
}

TEST_F(EnvelopeTest, AccessAndKeyChecks) {
    Bytes env = CrngEnvelope::encrypt(clear, secret, *sender, *recipient);
    {
        CrngEnvelope p = parse(env);
        expectCrypto([&] { p.getUnencrypted(); }, "trying to access unverified data");
        expectCrypto([&] { p.getDecrypted(); }, "trying to access unverified data");
        expectCrypto([&] { p.verify(*third); }, "source key doesn't match");
        // Both keys are wrong in this call; the message shows that the destination is checked
        // before the source.
        expectCrypto([&] { p.decrypt(*sender, *recipient); }, "destination key doesn't match");
        expectCrypto([&] { p.decrypt(*recipient, *third); }, "source key doesn't match");
        // The refused calls above leave the envelope usable, and verify alone does not open the
        // secret.
        EXPECT_TRUE(p.verify(*sender));
        expectCrypto([&] { p.getDecrypted(); }, "trying to access unverified data");
    }
    // A key without an id matches no envelope.
    auto anonymous = Key::newEphemeral();
    CrngEnvelope p = parse(env);
    expectCrypto([&] { p.verify(*anonymous); }, "source key doesn't match");
    EXPECT_THROW(CrngEnvelope::encrypt(clear, secret, *anonymous, *recipient), CryptoException);
}

TEST_F(EnvelopeTest, TamperingFailsVerification) {
    Bytes env = CrngEnvelope::encrypt(clear, secret, *sender, *recipient);
    const CrngEnvelope plain = parse(env);

    Bytes clearFlip = env;
    // plain serves only to look up positions. Offset 10 lies well inside the 127 clear bytes.
    clearFlip[size_t(plain.infoPos()) + 10] ^= 0x01;
    CrngEnvelope p = parse(clearFlip);
    expectCrypto([&] { p.decrypt(*recipient, *sender); }, "verification failed");
    EXPECT_FALSE(p.isVerified());
    EXPECT_FALSE(p.isDecrypted());
    EXPECT_EQ(p.cipherText(), clearFlip);  // the encrypted part is untouched

    // One bit each in the encrypted part, the signature and the ephemeral key, so the signature
    // has to cover more than the clear text. verify reports a mismatch by returning false, where
    // decrypt throws.
    for (size_t at : {size_t(plain.cipherPos()) + 3, size_t(plain.sigPos()) + 5,
                      size_t(plain.ephemeralPos())}) {
        SCOPED_TRACE(at);
        Bytes flipped = env;
        flipped[at] ^= 0x80;
        CrngEnvelope q = parse(flipped);
        EXPECT_FALSE(q.verify(*sender));
        EXPECT_FALSE(q.isVerified());
    }
}

}  // namespace
}  // namespace norvane::crng
