/*
 * Generates keys with and without a certifier and checks the layout of their buffer, the
 * signatures, the ids and the exported forms. The saved form starts at offset 96 with the 32-byte
 * public key, then the info length, the info and a 64-byte self-signature. A certifier adds its
 * own 64-byte signature and its 16-byte id. The id of a key is a hash of its saved form, so keys
 * that never got one are refused or give no id.
 */
#include "crng/CrngSavedKey.h"

#include <openssl/sha.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crng/CrngData.h"
#include "crng/CryptoException.h"
#include "utils/BYTES.h"

namespace norvane::crng {
namespace {

using Bytes = std::vector<uint8_t>;
using Key = Crng25519::Key;

Bytes slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + from, b.begin() + to);
}

// Computes the expected id independently of the tested code: the first 16 bytes of SHA-512.
Bytes sha512First16(const Bytes& data) {
    uint8_t d[64];
    SHA512(data.data(), data.size(), d);
    return Bytes(d, d + 16);
}

TEST(CrngSavedKey, LayoutSizesWithAndWithoutCertifier) {
    // With no info the saved form is 32 + 1 + 64 = 97 bytes and the buffer 96 + 97 = 193. A
    // certifier adds 64 + 16 = 80, giving 273. An info of 200 bytes needs a two-byte length: 32 +
    // 2 + 200 + 64 = 298.
    struct Case {
        size_t infoLen;
        bool certified;
        size_t buffer, saved, pubKeyChars, certPubKeyChars;
    } cases[] = {
        {0, false, 193, 97, 132, 130},
        {0, true, 273, 97, 132, 236},
        {3, false, 196, 100, 136, 134},
        {200, false, 394, 298, 400, 398},  // two-byte length
    };
    auto certifier = CrngSavedKey::generate({}, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.infoLen << (c.certified ? " certified" : ""));
        Bytes info(c.infoLen, 0x5a);
        auto key = CrngSavedKey::generate(info, c.certified ? certifier.get() : nullptr);
        EXPECT_EQ(key->keydata.size(), c.buffer);
        EXPECT_EQ(key->infoLen, int32_t(c.infoLen));
        EXPECT_EQ(CrngSavedKey::exportSaved(*key).size(), c.saved);
        EXPECT_EQ(CrngSavedKey::exportSaved(*key), slice(key->keydata, 96, 96 + c.saved));
        std::string pub = CrngSavedKey::exportPubKey(*key);
        EXPECT_EQ(pub.size(), c.pubKeyChars);
        EXPECT_EQ(utils::BYTES::base64_decode(pub), CrngSavedKey::exportSaved(*key));
        // This form includes the certifier's part and has no base64 padding: 97 bytes give 130
        // characters, and 97 + 80 = 177 give 236.
        EXPECT_EQ(CrngSavedKey::exportCertPubKey(*key).size(), c.certPubKeyChars);
        // 16 bytes are 128 bits, which take 22 base64 characters without padding.
        EXPECT_EQ(CrngSavedKey::getIDString(*key)->size(), 22u);
        EXPECT_FALSE(key->hasCertificate);
    }
    // 97 leaves a remainder of 1 when divided by 3, hence two padding characters.
    EXPECT_THAT(CrngSavedKey::exportPubKey(*certifier), testing::EndsWith("=="));
}

TEST(CrngSavedKey, SignaturesAndIds) {
    auto certifier = CrngSavedKey::generate({}, nullptr);
    const Bytes info = {'a', 'b', 'c'};
    auto key = CrngSavedKey::generate(info, certifier.get());
    const Bytes& buf = key->keydata;
    // End of the info and start of the self-signature: 132. The single length byte holds only for
    // an info shorter than 128 bytes.
    const size_t s = 128 + 1 + 3;

    EXPECT_EQ(slice(buf, 96, 128), key->exportRawPubKey());
    EXPECT_EQ(buf[128], 3);
    EXPECT_EQ(slice(buf, 129, 132), info);
    EXPECT_TRUE(key->verify(buf, 96, int32_t(s - 96), buf, int32_t(s)));
    // The certifier signs the self-signature as well as the key and info, 64 bytes more than the
    // key itself signed.
    EXPECT_TRUE(certifier->verify(buf, 96, int32_t(s + 64 - 96), buf, int32_t(s + 64)));
    EXPECT_EQ(slice(buf, s + 128, s + 144), *certifier->id);

    // The hash stops before the certifier's signature, so being certified has no influence on the
    // id.
    EXPECT_EQ(*key->id, sha512First16(slice(buf, 96, s + 64)));
    EXPECT_EQ(CrngSavedKey::getIDBytes(*key), key->id);
    EXPECT_EQ(CrngSavedKey::getIDUUID(*key), CrngData::bytesToUUID(*key->id));
    EXPECT_EQ(key->keyID, CrngSavedKey::getIDUUID(*key));
    EXPECT_EQ(key->certifierID, certifier->keyID);
    EXPECT_EQ(utils::BYTES::base64_decode(*CrngSavedKey::getIDString(*key)), *key->id);

    // A changed info byte no longer carries the self-signature.
    Bytes changed = buf;
    changed[129] ^= 1;
    EXPECT_FALSE(key->verify(changed, 96, int32_t(s - 96), changed, int32_t(s)));
}

TEST(CrngSavedKey, PutIdBounds) {
    auto key = CrngSavedKey::generate({}, nullptr);
    Bytes out(20, 0xee);
    EXPECT_EQ(CrngSavedKey::putID(*key, out, 2, 0), 0);
    EXPECT_EQ(out, Bytes(20, 0xee));
    EXPECT_EQ(CrngSavedKey::putID(*key, out, 4, 16), 16);
    EXPECT_EQ(slice(out, 4, 20), *key->id);
    // A length outside 0 to 16 is an invalid argument. Too little room in the target is a
    // different error: 5 + 16 = 21 exceeds the 20 bytes below, while 4 + 16 above just fits.
    EXPECT_THROW(CrngSavedKey::putID(*key, out, 0, 17), std::invalid_argument);
    EXPECT_THROW(CrngSavedKey::putID(*key, out, 0, -1), std::invalid_argument);
    EXPECT_THROW(CrngSavedKey::putID(*key, out, 5, 16), std::out_of_range);
}

TEST(CrngSavedKey, KeysWithoutSavedForm) {
    auto ephemeral = Key::newEphemeral();
    Bytes out(16);
    // The two optional getters answer std::nullopt for a missing id; the calls that must deliver
    // bytes throw.
    EXPECT_EQ(CrngSavedKey::getIDBytes(*ephemeral), std::nullopt);
    EXPECT_EQ(CrngSavedKey::getIDString(*ephemeral), std::nullopt);
    EXPECT_THROW(CrngSavedKey::getIDUUID(*ephemeral), std::invalid_argument);
    EXPECT_THROW(CrngSavedKey::putID(*ephemeral, out, 0, 16), CryptoException);
    EXPECT_THROW(CrngSavedKey::exportSaved(*ephemeral), CryptoException);  // 128-byte buffer

    auto generated = CrngSavedKey::generate({}, nullptr);
    try {
        generated->exportCert();
        FAIL() << "a generated key has no key record";
    } catch (const CryptoException& e) {
        EXPECT_STREQ(e.what(), "bad key type");
    }
}

TEST(CrngSavedKey, CertifierNeedsItsPrivatePart) {
    auto owner = CrngSavedKey::generate({}, nullptr);
    Key publicOnly;
    publicOnly.keydata.assign(128, 0);
    publicOnly.setPublicEd(owner->exportRawPubKey(), 0);
    // With the id copied, the missing private part is what separates this key from its owner, and
    // signing needs that part.
    publicOnly.id = owner->id;
    EXPECT_THROW(CrngSavedKey::generate({}, &publicOnly), CryptoException);
}

}  // namespace
}  // namespace norvane::crng
