/*
 * Exercises Ed25519 keys and the certificates built around them: signing, parsing, issuing,
 * Curve25519 key agreement, key files and the choice of certifier. Fixed vectors pin the byte
 * formats, while fresh ephemeral keys cover properties such as both sides reaching the same
 * secret. Parsing a record checks it against a process-wide certifier, so tests must install the
 * matching one with setMaster before they build a Key from bytes. The KeyTest fixture installs the
 * vectors' certifier and removes it afterwards; the certifier setting test works without the
 * fixture because it needs that shared state empty.
 */
#include "crng/Crng25519.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "PlatformSettings.h"
#include "TestHex.h"
#include "crng/BadKey.h"
#include "crng/CryptoNgin.h"
#include "crng/SubCertId.h"

namespace norvane::crng {
namespace {

using testing::cryptoCause;
using testing::cryptoFailure;
using testing::hex;
using testing::unhex;
using Bytes = std::vector<uint8_t>;
using Key = Crng25519::Key;

// Fixed bytes from tests/crng/make_vectors.py (Python `cryptography` package).
const char* kCertifierPub = "79b5562e8fe654f94078b112e8a98ba7901f853ae695bed7e0e3910bad049664";
// Layout of these 121 bytes: type 4 at offset 0, the public key at 1, the big-endian subid at 33,
// the sigid at 41, the information length (7) at 49, the information at 50 and the 64-byte
// signature from 57. The tests below cut and patch the record at these offsets.
const char* kRecord4 =
    "04a09aa5f47a6759802ff955f8dc2d2a14a5c99d23be97f864127ff9383455a4f0040000f120000007000000000000"
    "00"
    "63070102696e666f03d513c32e0e62771d3ff04a8424e123efa8e89db62622e7a5abba274174de2f008ef584562141"
    "6e"
    "8144abb2af97140d8214f7196b423bfed977f0113a1b04b50b";
// The 64-byte expanded private part, not a 32-byte seed. It belongs to the public key inside
// kRecord4, which is what lets the tests combine the two.
const char* kSubjectExpanded =
    "68c3eb1cd6dbdd0037d503e6655229500a83f464be62ca753bff884c4378877804e2cc143b6bb09094c635c03ad520"
    "f7"
    "984bd31a0784d345fc0ae92bd32a2dc4";

// Keeps the shared certifier in a known state for each test. A test that installs its own
// certifier relies on TearDown to drop it again.
class KeyTest : public ::testing::Test {
protected:
    void SetUp() override { Crng25519::setMaster(Key::master(kCertifierPub)); }
    void TearDown() override { Crng25519::setMaster(nullptr); }
};

// One signature vector. All values are hexadecimal text; message is a std::string because two of
// the cases compute theirs at run time.
struct Rfc8032Case {
    const char* name;
    const char* secret;
    const char* pub;
    std::string message;
    const char* sig;
};

// Yields the 128 hexadecimal digits of the digest. The case using it signs the 64 digest bytes as
// an ordinary message.
std::string sha512abc() {
    const Bytes abc{'a', 'b', 'c'};
    return hex(CryptoNgin::SHA512(abc));
}

// Byte i is (7i + 3) mod 256: 3, 10, 17 and so on, reaching 255 at i = 36 and wrapping to 6 at i =
// 37. The expected signature depends on this exact sequence.
std::string msg1023() {
    Bytes m(1023);
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = static_cast<uint8_t>(i * 7 + 3);
    return hex(m);
}

class Rfc8032 : public ::testing::TestWithParam<Rfc8032Case> {};

// Signs with a key expanded from the seed, then verifies with a second key that holds nothing but
// the published public key, so verification cannot lean on the private part.
TEST_P(Rfc8032, SeedKeySignsTheVector) {
    const auto& c = GetParam();
    Key key(128);
    key.implGeneratePrivate(unhex(c.secret));
    // The public key is derived from the private part, so this has to follow implGeneratePrivate.
    key.calculatePublicEd();
    EXPECT_EQ(hex(key.exportRawPubKey()), c.pub);
    const Bytes msg = unhex(c.message);
    // Signing at offset 3 fills bytes 3 to 66. The 0xEE filler at 2 and 67 shows that nothing was
    // written on either side of the signature.
    Bytes sig(70, 0xEE);
    EXPECT_EQ(key.sign(msg, 0, static_cast<int32_t>(msg.size()), sig, 3), 64);
    EXPECT_EQ(sig[2], 0xEE);
    EXPECT_EQ(sig[67], 0xEE);
    EXPECT_EQ(hex(Bytes(sig.begin() + 3, sig.begin() + 67)), c.sig);

    auto pub = std::make_shared<Key>(128);
    pub->setPublicEd(unhex(c.pub), 0);
    EXPECT_TRUE(pub->verify(msg, 0, static_cast<int32_t>(msg.size()), sig, 3));
    Bytes badSig = sig;
    // Index 10 is byte 7 of the signature, because the signature starts at offset 3.
    badSig[10] ^= 0x04;
    EXPECT_FALSE(pub->verify(msg, 0, static_cast<int32_t>(msg.size()), badSig, 3));
    // The test1 message is empty and has no byte to flip.
    if (!msg.empty()) {
        Bytes badMsg = msg;
        badMsg[0] ^= 0x01;
        EXPECT_FALSE(pub->verify(badMsg, 0, static_cast<int32_t>(badMsg.size()), sig, 3));
    }
}

// The last argument turns each case name into a test name suffix, so names must be unique and
// limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Rfc8032,
    ::testing::Values(
        Rfc8032Case{
            "test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc6"
            "1e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        Rfc8032Case{
            "test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
            "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e45"
            "8f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        Rfc8032Case{
            "test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
            "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
            "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae"
            "67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
        // The test-1024 key over a generated 1023-byte message (signature from make_vectors.py).
        Rfc8032Case{
            "test1024_key", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
            "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e", msg1023(),
            "fbb5917a6059e4d3fd7ffed86740a66431a36225b2f27ac89fc662e625ac4e406c1b1b1830afd61f89"
            "bca731059963c2d48bacf6b1a5868ddbdde90cecc59409"},
        Rfc8032Case{
            "sha_abc", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
            "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf", sha512abc(),
            "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfd"
            "fbc7c66431e0303dca179c138ac17ad9bef1177331a704"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyTest, IndependentRecordParsesAndExportsByteForByte) {
    const Bytes rec = unhex(kRecord4);
    Key key(rec);
    EXPECT_TRUE(key.hasPublicEd);
    EXPECT_TRUE(key.hasCertificate);
    EXPECT_FALSE(key.isPrivate);
    // The raw value is 2^58 + 123456 * 2^23 + 7 = 0x040000F120000007: the certificate number takes
    // the low 23 bits and the subscriber number sits right above it.
    EXPECT_EQ(key.getSubId(), SubCertId(SubOnlyId(1, 123456), 7).raw);
    EXPECT_EQ(key.sigid, 99);
    EXPECT_EQ(key.infoLen, 7);
    EXPECT_EQ(hex(*key.getInfo()), hex(Bytes{1, 2, 'i', 'n', 'f', 'o', 3}));
    EXPECT_EQ(hex(key.exportCert()), kRecord4);
}

// The positions hit the public key (1), the last subid byte (40), the information (50) and the
// signature (58, 62 and the final byte). Offset 0 is left out because an altered type gives a
// different error, covered in MalformedRecords.
TEST_F(KeyTest, OneFlippedBitIsABadKey) {
    const Bytes rec = unhex(kRecord4);
    for (size_t pos : {size_t{1}, size_t{40}, size_t{50}, size_t{58}, size_t{62}, rec.size() - 1}) {
        Bytes bad = rec;
        bad[pos] ^= 0x10;
        EXPECT_EQ(cryptoFailure([&] { Key k(bad); }), "bad key") << pos;
    }
}

// Builds the type 3 form by hand: type byte, public key, 64 private bytes, then the rest of
// kRecord4 with its signature unchanged. It parses because the signature is checked over the type
// 4 form, without the private part.
TEST_F(KeyTest, RecordWithPrivatePartVerifiesOverItsPublicForm) {
    const Bytes rec4 = unhex(kRecord4);
    Bytes rec3(rec4.begin(), rec4.begin() + 33);
    rec3[0] = 3;
    const Bytes priv = unhex(kSubjectExpanded);
    rec3.insert(rec3.end(), priv.begin(), priv.end());
    rec3.insert(rec3.end(), rec4.begin() + 33, rec4.end());
    ASSERT_EQ(rec3.size(), rec4.size() + 64);
    Key key(rec3);
    EXPECT_TRUE(key.isPrivate);
    EXPECT_EQ(hex(key.exportCert()), hex(rec3));
    // The private part belongs to the public key: signatures verify under the published key.
    const Bytes msg{1, 2, 3};
    Bytes sig(64);
    key.sign(msg, 0, 3, sig, 0);
    Key pub(rec4);
    EXPECT_TRUE(pub.verify(msg, 0, 3, sig, 0));

    // A two-byte type varint is accepted and written back in its shortest form.
    Bytes longType = rec3;
    // 0x83 carries the value 3 plus a continuation bit, and the 0x00 after it adds nothing, so the
    // type still reads as 3.
    longType[0] = 0x83;
    longType.insert(longType.begin() + 1, 0x00);
    Key k2(longType);
    EXPECT_EQ(hex(k2.exportCert()), hex(rec3));
}

// The certifier's signature leaves the private part out, so anyone who passes a certificate on
// could slip in a private part of their own; the record's Curve25519 key would then be theirs.
TEST_F(KeyTest, RecordWithAForeignPrivatePartIsABadKey) {
    const Bytes rec4 = unhex(kRecord4);
    Bytes rec3(rec4.begin(), rec4.begin() + 33);
    rec3[0] = 3;
    Bytes foreign = unhex(kSubjectExpanded);
    // Clamping fixes bits in bytes 0 and 31 of the scalar only, so changing byte 1 leaves a
    // well-formed private part that no longer matches the public key.
    foreign[1] ^= 0x01;  // still clamped, another scalar
    rec3.insert(rec3.end(), foreign.begin(), foreign.end());
    rec3.insert(rec3.end(), rec4.begin() + 33, rec4.end());
    EXPECT_EQ(cryptoFailure([&] { Key k(rec3); }), "bad key");
}

// Each case breaks one aspect of the framing. An unknown type has its own message; wrong lengths
// and bad varints all end as "bad key".
TEST_F(KeyTest, MalformedRecords) {
    const Bytes rec = unhex(kRecord4);
    Bytes bad = rec;
    bad[0] = 5;
    EXPECT_EQ(cryptoFailure([&] { Key k(bad); }), "bad type");
    // One byte less leaves 63 signature bytes. The longer record below has a spare byte at its
    // end, which is refused too instead of being ignored.
    Bytes shortRec(rec.begin(), rec.end() - 1);
    EXPECT_EQ(cryptoFailure([&] { Key k(shortRec); }), "bad key");
    Bytes longRec = rec;
    longRec.push_back(0);
    EXPECT_EQ(cryptoFailure([&] { Key k(longRec); }), "bad key");
    // Would decode to 4, a valid type, but takes six bytes where a 32-bit varint has at most five.
    Bytes overlong{0x84, 0x80, 0x80, 0x80, 0x80, 0x00};
    EXPECT_EQ(cryptoFailure([&] { Key k(overlong); }), "bad key");
    EXPECT_EQ(cryptoFailure([&] { Key k(Bytes{}); }), "bad key");
    // An information length near 2^31 is refused without allocating it.
    Bytes huge(rec.begin(), rec.begin() + 49);
    // Four groups of seven one-bits plus 7 * 2^28 give 2147483647, the largest int32_t. The cut at
    // offset 49 puts this in place of the original length.
    huge.insert(huge.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x07});
    EXPECT_EQ(cryptoFailure([&] { Key k(huge); }), "bad key");
}

// Issues certificates with a fresh certifier and parses them back, then checks the size
// calculation and the argument limits.
TEST_F(KeyTest, CertifyAndParseBack) {
    Bytes seed(32, 0x55);
    auto certifier = Key::test(seed);
    // Key::test wipes the caller's seed, so a seed needed again must be copied first.
    EXPECT_EQ(seed, Bytes(32, 0));
    // The certifier's subid becomes the sigid of the records it issues, as the parsed record shows
    // further down.
    certifier->subid = 4242;
    // Must come before the parsing below: the fixture's certifier did not sign these records, so
    // they would be refused under it.
    Crng25519::setMaster(certifier);
    auto subject = Key::newEphemeral();
    const SubOnlyId sub(2, 777);
    const Bytes info{9, 8, 7};
    const Bytes rec = certifier->certify(sub, subject->exportRawPubKey(), info, 8388607);
    Key parsed(rec);
    EXPECT_EQ(parsed.getSubId(), SubCertId(sub, 8388607).raw);
    EXPECT_EQ(parsed.sigid, 4242);
    EXPECT_EQ(parsed.exportRawPubKey(), subject->exportRawPubKey());
    // The signature is the last 64 bytes and covers everything before it, type byte included.
    EXPECT_TRUE(certifier->verify(rec, 0, static_cast<int32_t>(rec.size() - 64), rec,
                                  static_cast<int32_t>(rec.size() - 64)));
    const Bytes noInfo = Key::generateNewCertificate(sub, subject->exportRawPubKey(), nullptr, 0);
    // 1 type + 32 key + 8 subid + 8 sigid + 1 length + 64 signature = 114.
    EXPECT_EQ(noInfo.size(), 114u);
    EXPECT_EQ(Key::certificateSize(0), noInfo.size());
    EXPECT_EQ(Key::certificateSize(info.size()), rec.size());
    // Large enough for a three-byte length varint (16384 to 2097151), so certificateSize must
    // count the varint's real width: 300000 + 113 + 3 = 300116 bytes.
    const Bytes bigInfo(300000, 1);
    EXPECT_EQ(Key::certificateSize(bigInfo.size()),
              certifier->certify(sub, subject->exportRawPubKey(), bigInfo, 1).size());
    EXPECT_EQ(hex(Key(noInfo).exportCert()), hex(noInfo));

    // A number out of range raises std::invalid_argument, so handlers for CryptoException should
    // not be expected to catch it.
    auto expectInvalid = [&](int32_t n) {
        try {
            certifier->certify(sub, subject->exportRawPubKey(), std::nullopt, n);
            ADD_FAILURE() << n;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Certnumber cannot be more than 23 bits");
        }
    };
    // The limit is 2^23 - 1 = 8388607, accepted above; this is the first value past it.
    expectInvalid(8388608);
    expectInvalid(-1);
    // Both arguments are wrong here, and the message shows that the key length is checked before
    // the number.
    EXPECT_EQ(cryptoFailure([&] { certifier->certify(sub, Bytes(31), std::nullopt, -1); }),
              "raw pubkey should be 32 bytes");
    // A certifier without its private part cannot sign.
    auto publicOnly = Key::master(kCertifierPub);
    EXPECT_EQ(cryptoCause([&] { publicOnly->certify(sub, Bytes(32), std::nullopt, 1); }),
              "need private key");
}

// Either side combines its own private part with the other's public key and must get the same 32
// bytes, whichever overload is used.
TEST_F(KeyTest, SharedSecretsAgree) {
    auto a = Key::newEphemeral();
    auto b = Key::newEphemeral();
    Key aPub(128), bPub(128);
    aPub.setPublicEd(a->exportRawPubKey(), 0);
    bPub.setPublicEd(b->exportRawPubKey(), 0);
    const Bytes s1 = a->sharedSecret(bPub);
    const Bytes s2 = b->sharedSecret(aPub);
    const Bytes s3 = bPub.sharedSecret(*a);  // uses a's private part
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(s1, s3);
    Bytes bu(32);
    b->putPubKeyCu(bu, 0, 32);
    EXPECT_EQ(a->sharedSecret(bu, 0), s1);
    // libsodium as oracle.
    Bytes lib(32);
    // Passing keydata straight to libsodium relies on the private scalar being stored in its first
    // 32 bytes.
    ASSERT_EQ(crypto_scalarmult_curve25519(lib.data(), a->keydata.data(), bu.data()), 0);
    EXPECT_EQ(lib, s1);
    // Both public forms of a key agree.
    Bytes au(32), auPub(32);
    a->putPubKeyCu(au, 0, 32);
    // aPub has no private part, so its Curve25519 form has to come from the Ed25519 public key
    // alone.
    aPub.putPubKeyCu(auPub, 0, 32);
    EXPECT_EQ(au, auPub);
}

// A secret needs a private part on at least one side, a usable public key on the other and a
// request for exactly 32 bytes.
TEST_F(KeyTest, SharedSecretFailures) {
    auto a = Key::newEphemeral();
    Key aPub(128), bPub(128);
    aPub.setPublicEd(a->exportRawPubKey(), 0);
    bPub.setPublicEd(Key::newEphemeral()->exportRawPubKey(), 0);
    EXPECT_EQ(cryptoFailure([&] { aPub.sharedSecret(bPub); }),
              "need one private key to calculate shared secret");
    Bytes out(32);
    EXPECT_EQ(cryptoFailure([&] { a->putSharedSecret(bPub, out, 0, 16); }),
              "invalid length requested for public key");
    Key empty(128);
    EXPECT_EQ(cryptoFailure([&] { a->sharedSecret(empty); }),
              "cannot calculate curve25519 public key");
    // Bytes form without a private part, and a low-order peer point.
    EXPECT_EQ(cryptoFailure([&] { aPub.sharedSecret(Bytes(32, 1), 0); }), "need private key");
    EXPECT_EQ(cryptoFailure([&] { a->sharedSecret(Bytes(32, 0), 0); }),
              "shared secret is zero: peer key of low order");
}

TEST_F(KeyTest, PartsAndExports) {
    Key empty;
    EXPECT_EQ(cryptoFailure([&] { empty.exportRawPubKey(); }), "need private key");
    EXPECT_EQ(cryptoFailure([&] { Key::newEphemeral()->exportCert(); }), "bad key type");
    Key pubOnly(128);
    pubOnly.setPublicEd(unhex(kCertifierPub), 0);
    // A missing private part is exported as 64 zero bytes, not reported as an error, so callers
    // have to look at isPrivate first.
    EXPECT_EQ(pubOnly.exportRawPrivate(), Bytes(64, 0));
    Bytes out(32);
    EXPECT_EQ(cryptoFailure([&] { empty.putPubKeyEd(out, 0, 32); }),
              "don't have Ed25519 public key");
    EXPECT_EQ(cryptoFailure([&] { pubOnly.putPubKeyEd(out, 0, 31); }),
              "invalid length requested for public key");
    EXPECT_EQ(pubOnly.putPubKeyEd(out, 0, 32), 32);
    EXPECT_EQ(hex(out), kCertifierPub);
    EXPECT_EQ(cryptoFailure([&] { Key(128).putPubKeyCu(out, 0, 32); }),
              "cannot calculate curve25519 public key");
    EXPECT_EQ(cryptoFailure([&] { pubOnly.putPubKeyCu(out, 0, 16); }),
              "invalid length requested for public key");
    EXPECT_EQ(pubOnly.loadPubKey(), nullptr);

    // setPrivate keeps a present public part; loadPrivate touches no public part.
    const Bytes priv = unhex(kSubjectExpanded);
    // kCertifierPub is not the public half of this private part, so a recalculated public key
    // would show up in the next check.
    pubOnly.setPrivate(priv, 0);
    EXPECT_EQ(hex(pubOnly.exportRawPubKey()), kCertifierPub);
    Key loaded(128);
    loaded.loadPrivate(priv);
    EXPECT_TRUE(loaded.isPrivate);
    EXPECT_FALSE(loaded.hasPublicEd);
    EXPECT_EQ(loaded.exportRawPrivate(), priv);

    // Unlike loadPrivate, fromRawPrivate also derives the public key, so the result can both sign
    // and verify.
    auto fromRaw = Key::fromRawPrivate(priv);
    EXPECT_TRUE(fromRaw->hasPublicEd);
    EXPECT_EQ(fromRaw->keydata.size(), 128u);

    // Clears the flags along with the bytes; a flag left set would claim a part that keydata no
    // longer holds.
    fromRaw->destroy();
    EXPECT_TRUE(fromRaw->keydata.empty());
    EXPECT_FALSE(fromRaw->isPrivate);
    EXPECT_FALSE(fromRaw->hasPublicEd);
}

TEST_F(KeyTest, SignAndVerifyFailures) {
    auto key = Key::newEphemeral();
    const Bytes msg{1, 2, 3};
    Bytes sig(64);
    EXPECT_EQ(key->sign(msg, 0, 3, sig, 0), 64);
    Bytes again(64);
    key->sign(msg, 0, 3, again, 0);
    // Ed25519 signatures are deterministic: the same key and message give the same bytes.
    EXPECT_EQ(sig, again);
    Bytes small(63);
    EXPECT_THROW(key->sign(msg, 0, 3, small, 0), CryptoException);
    // Offset 2 plus length 3 reaches past the three message bytes.
    EXPECT_THROW(key->sign(msg, 2, 3, sig, 0), CryptoException);

    EXPECT_EQ(cryptoFailure([&] { key->verify(nullptr, 0, 0, nullptr, 0); }), "No data to verify");
    EXPECT_EQ(cryptoFailure([&] { key->verify(&msg, 0, 3, nullptr, 0); }),
              "No signature to verify");
    EXPECT_EQ(cryptoCause([&] { key->sign(nullptr, 0, 0, &sig, 0); }), "no data to sign");
    EXPECT_EQ(cryptoFailure([&] { key->verify(msg, 0, 3, small, 0); }), "Signatyure too short");
    // The buffer has 64 bytes, but from offset 1 only 63 remain, so the length check has to
    // include the offset.
    EXPECT_EQ(cryptoFailure([&] { key->verify(msg, 0, 3, sig, 1); }), "Signatyure too short");

    Key privOnly(128);
    // loadPrivate does not derive a public key, which leaves a key that lacks what verify needs.
    privOnly.loadPrivate(key->exportRawPrivate());
    EXPECT_EQ(cryptoCause([&] { privOnly.verify(msg, 0, 3, sig, 0); }), "need public key");
    EXPECT_EQ(cryptoFailure([&] { privOnly.getEdDSAPublic(); }), "need public key");
    Key pubOnly(128);
    pubOnly.setPublicEd(key->exportRawPubKey(), 0);
    EXPECT_EQ(cryptoCause([&] { pubOnly.sign(msg, 0, 3, sig, 0); }), "need private key");
    EXPECT_EQ(cryptoFailure([&] { pubOnly.getEdDSAPrivate(); }), "need private key");
    EXPECT_TRUE(pubOnly.verify(msg, 0, 3, sig, 0));
    EXPECT_EQ(pubOnly.getEdDSAPublic(), pubOnly.getEdDSAPublic());  // cached
}

// A key file is 104 bytes: an 8-byte magic, the 64-byte expanded private part and the 32-byte
// public key.
TEST_F(KeyTest, PrivateKeyFile) {
    const norvane::testsupport::TempDir tmp;
    const std::filesystem::path& dir = tmp.path();
    // The temporary stream is destroyed at the end of its statement, so the file is flushed and
    // closed before the path is handed to the loader.
    auto write = [&](const std::string& name, const Bytes& b) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return dir / name;
    };
    auto src = Key::newEphemeral();
    Bytes file{'P', 'r', 'i', '2', '5', '5', '1', '9'};
    const Bytes priv = src->exportRawPrivate();
    const Bytes pub = src->exportRawPubKey();
    file.insert(file.end(), priv.begin(), priv.end());
    file.insert(file.end(), pub.begin(), pub.end());
    auto loaded = Key::loadPrivatePlain(write("good", file));
    EXPECT_EQ(loaded->exportRawPrivate(), priv);
    EXPECT_EQ(loaded->exportRawPubKey(), pub);
    // 103 and 105 bytes, one on each side of the required size.
    Bytes shorter(file.begin(), file.end() - 1), longer = file;
    longer.push_back(0);
    EXPECT_EQ(cryptoFailure([&] { Key::loadPrivatePlain(write("short", shorter)); }),
              "Invalid key file [size]");
    EXPECT_EQ(cryptoFailure([&] { Key::loadPrivatePlain(write("long", longer)); }),
              "Invalid key file [size]");
    Bytes magic = file;
    // The size stays right, so the check that fails is the one on the magic.
    magic[3] = 'X';
    EXPECT_EQ(cryptoFailure([&] { Key::loadPrivatePlain(write("magic", magic)); }),
              "Invalid key file [magic]");
    // The loaded certifier signs certificates that parse.
    Crng25519::loadMasterFromFile(dir / "good");
    // The file's key has replaced the fixture's certifier, so the record is both signed and
    // checked with it.
    const Bytes rec = Crng25519::master()->certify(
        SubOnlyId(1, 2), Key::newEphemeral()->exportRawPubKey(), std::nullopt, 3);
    EXPECT_NO_THROW(Key k(rec));
}

// Walks through the certifier setting as absent, malformed and valid. The variable and the shared
// certifier are both cleared at the end so that later tests do not inherit them.
TEST(CertifierSetting, MissingOrInvalidIsAClearError) {
    const Bytes rec = unhex(kRecord4);
    ::unsetenv("NORVANE_CERTIFIER_KEY");
    // Dropping the current certifier makes the next use look the setting up again.
    Crng25519::setMaster(nullptr);
    // The build leaves the built-in setting empty unless configured.
    if (std::string(platform::kBuiltinCertifierKeyHex).empty()) {
        try {
            Key k(rec);
            ADD_FAILURE();
        } catch (const BadKey&) {
            // A missing setting says nothing about the record, so it must not be reported like a
            // damaged one.
            ADD_FAILURE() << "reported as a bad key";
        } catch (const CryptoException& e) {
            EXPECT_NE(std::string(e.what()).find("NORVANE_CERTIFIER_KEY"), std::string::npos);
        }
    }
    ::setenv("NORVANE_CERTIFIER_KEY", "1234", 1);
    // No certifier has been stored up to this point, so master() reads the variable afresh. The
    // value is valid hexadecimal but has 4 digits instead of 64.
    EXPECT_EQ(cryptoFailure([&] { Crng25519::master(); }),
              "NORVANE_CERTIFIER_KEY is not 64 hexadecimal digits");
    ::setenv("NORVANE_CERTIFIER_KEY", kCertifierPub, 1);
    Crng25519::setMaster(nullptr);
    EXPECT_NO_THROW(Key k(rec));
    ::unsetenv("NORVANE_CERTIFIER_KEY");
    Crng25519::setMaster(nullptr);
    // An explicit key string has its own message, which does not mention the environment variable.
    EXPECT_EQ(cryptoFailure([] { Key::master("12zz"); }),
              "invalid certifier key: 64 hexadecimal digits needed");
}

// The dump is compared as a whole, so adding, renaming or reordering a field means changing this
// text. For keydata, signature and info it prints lengths, not contents.
TEST_F(KeyTest, DebugDump) {
    Key key(unhex(kRecord4));
    EXPECT_EQ(
        key.debugDump(),
        "Dump of Crng25519.Key:\nisPrivate:false\nhasPublicEd:true\nhasPublicCu:false\n"
        "hasCertificate:true\nkeydata:256\nid:null\nsignature:64\ncertifierID:null\nkeyID:null\n"
        "EdDSAPrivKey:null\nEdDSAPubKey:null\ninfoLen:7\nsubid:" +
            std::to_string(key.subid) + "\nsigid:99\ninfo:7");
}

TEST_F(KeyTest, TestKeyHasBothPublicForms) {
    Bytes seed(32, 0x22);
    auto key = Key::test(seed);
    EXPECT_EQ(key->keydata.size(), 1024u);
    EXPECT_TRUE(key->hasPublicEd);
    EXPECT_TRUE(key->hasPublicCu);
    // The seed of 32 bytes of 0x22 must expand to the independently generated private part, which
    // ties the seed expansion to the fixed vectors.
    EXPECT_EQ(key->exportRawPrivate(), unhex(kSubjectExpanded));
}

}  // namespace
}  // namespace norvane::crng
