/*
 * Runs the static helpers of BYTES against known answers: digests, keyed hashes, key stretching,
 * Base64, hex, UTF-8 conversion, array arithmetic and file reading. Expected values are mostly
 * text, so results pass through hex_encode or hexOf before the comparison, while hx turns spaced
 * hex text into input bytes. The tests share no state and may run in any order. Several helpers
 * differ on purpose from what a reader may expect, above all PBKDF2, copy and base64_decode, and
 * the expected values here pin those differences down.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/HexBytes.h"
#include "support/TempDir.h"
#include "utils/BYTES.h"

using norvane::testsupport::hexOf;
using norvane::testsupport::hx;
using norvane::utils::BYTES;
using Bytes = BYTES::Bytes;

namespace {

// Copies the characters one to one with no terminator, so the result has the length of the view
// and may hold bytes above 0x7f.
Bytes ascii(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace

TEST(BYTESStandardVectors, Rfc2202HmacSha1) {
    // Key of the fourth case: 25 bytes counting up from 0x01 to 0x19, built by a loop because the
    // Bytes constructor used in the other rows can only repeat one value.
    Bytes key4;
    for (int i = 1; i <= 25; ++i)
        key4.push_back(static_cast<uint8_t>(i));
    // The two 80-byte keys exceed the 64-byte block of SHA-1, so they reach the branch that hashes
    // the key first; the shorter keys are padded with zeros instead.
    struct Case {
        Bytes key, data;
        const char* mac;
    } cases[] = {
        {Bytes(20, 0x0b), ascii("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {ascii("Jefe"), ascii("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, Bytes(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Bytes(20, 0x0c), ascii("Test With Truncation"),
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Bytes(80, 0xaa), ascii("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Bytes(80, 0xaa),
         ascii("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BYTES::hex_encode(BYTES::HMACSHA1(c.key, c.data)), c.mac);
    // Test case 5 truncated to 96 bits.
    EXPECT_EQ(BYTES::hex_encode(BYTES::HMACSHA1(cases[4].key, cases[4].data, 12)),
              "4c1a03424b55e07fe7f27be1");
}

TEST(BYTESStandardVectors, Fips180Sha1) {
    struct Case {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases) {
        // The table holds std::string so that the million-byte message can be built in place; it
        // is converted once and then shared by the three calls below.
        Bytes data = ascii(c.data);
        // Three entry points lead to the same digest: SHA1, sha1 and hash with the algorithm given
        // by name. A change to one of them must keep the other two in step.
        EXPECT_EQ(BYTES::hex_encode(BYTES::SHA1(data)), c.digest);
        EXPECT_EQ(BYTES::hex_encode(BYTES::sha1(data)), c.digest);
        EXPECT_EQ(BYTES::hex_encode(BYTES::hash("SHA-1", data)), c.digest);
    }
    // An unknown algorithm name raises std::logic_error. The second call below exists to read the
    // message; should nothing be thrown, this line has already failed the test, so the try block
    // needs no failure of its own.
    EXPECT_THROW(BYTES::hash("NO-SUCH-DIGEST", ascii("x")), std::logic_error);
    try {
        BYTES::hash("NO-SUCH-DIGEST", ascii("x"));
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "OOPS: NoSuchAlgorithmException");
    }
}

TEST(BYTESStandardVectors, Rfc4648Base64) {
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(BYTES::base64_encode(ascii(c.plain)), c.encoded);
        // The byte form must give the same characters as the string form, padding included, with
        // no terminator or line break added.
        EXPECT_EQ(BYTES::base64_encode_bytes(ascii(c.plain)), ascii(c.encoded));
        EXPECT_EQ(BYTES::base64_decode(c.encoded), ascii(c.plain));
    }
    // The bits of fb ff bf regroup into 62, 63, 62, 63, the two values that differ between the
    // standard and the URL alphabet. The encoder must write them as + and /.
    EXPECT_EQ(BYTES::base64_encode(hx("fb ff bf")), "+/+/");
}

// PBKDF2 here feeds the running xor back into the HMAC instead of the previous HMAC output. After
// round one T = U1, and round two gives U1 ^ H(U1) in both schemes. From round three on, the
// standard hashes U2 while this code hashes U1 ^ U2, so the results part. Switching to a library
// routine would change the keys derived with three or more rounds.
TEST(BYTESStandardVectors, KeyStretchingMatchesRfc6070OnlyForOneAndTwoRounds) {
    Bytes password = ascii("password"), salt = ascii("salt");
    EXPECT_EQ(BYTES::hex_encode(BYTES::PBKDF2(password, salt, 1, 20)),
              "0c60c80f961f0e71f3a9b524af6012062fe037a6");
    EXPECT_EQ(BYTES::hex_encode(BYTES::PBKDF2(password, salt, 2, 20)),
              "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
    EXPECT_NE(BYTES::hex_encode(BYTES::PBKDF2(password, salt, 4096, 20)),
              "4b007901b765489abead49d926f721d065a429c1");
    Bytes longPw = ascii("passwordPASSWORDpassword"),
          longSalt = ascii("saltSALTsaltSALTsaltSALTsaltSALTsalt");
    EXPECT_NE(BYTES::hex_encode(BYTES::PBKDF2(longPw, longSalt, 4096, 25)),
              "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");

    // Against the library's RFC 8018 routine: equal for 1 and 2 rounds (several blocks), then not.
    for (int rounds : {1, 2, 3, 16}) {
        // 30 bytes need two SHA-1 blocks of 20, the second cut to 10, so the block counter and the
        // final truncation are compared as well.
        Bytes rfc(30);
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(longPw.data()),
                                    static_cast<int>(longPw.size()), longSalt.data(),
                                    static_cast<int>(longSalt.size()), rounds, EVP_sha1(), 30,
                                    rfc.data()),
                  1);
        Bytes ours = BYTES::PBKDF2(longPw, longSalt, rounds, 30);
        if (rounds <= 2) {
            EXPECT_EQ(ours, rfc) << rounds;
        } else {
            // Comparing the first 20 bytes shows that the first block itself differs, not just the
            // part after it.
            EXPECT_NE(Bytes(ours.begin(), ours.begin() + 20), Bytes(rfc.begin(), rfc.begin() + 20))
                << rounds;
        }
    }
}

TEST(BYTESKeyedHashing, LengthsLongKeysAndRunningValue) {
    // 65 bytes is the shortest key longer than a SHA-1 block, so it must be replaced by its
    // 20-byte digest. Passing that digest as the key therefore gives the same MAC.
    Bytes key65(65, 0x11), data = ascii("data");
    EXPECT_EQ(BYTES::HMACSHA1(key65, data), BYTES::HMACSHA1(BYTES::SHA1(key65), data));
    Bytes full = BYTES::HMACSHA1(key65, data);
    // The third argument is the output length: below 20 the MAC is cut from the end, and above 20
    // it is filled up with zeros, so 24 gives the 20 MAC bytes and four zero bytes.
    EXPECT_EQ(BYTES::HMACSHA1(key65, data, 8), Bytes(full.begin(), full.begin() + 8));
    Bytes padded = full;
    padded.insert(padded.end(), 4, 0);
    EXPECT_EQ(BYTES::HMACSHA1(key65, data, 24), padded);
    EXPECT_TRUE(BYTES::HMACSHA1({}, {}).size() == 20);

    // Three rounds by hand: T = U1; T ^= H(T); T ^= H(T).
    Bytes k = ascii("k"), s = ascii("s");
    // The first HMAC input is the salt followed by the block number as four big-endian bytes, and
    // block numbers start at 1.
    Bytes t = BYTES::HMACSHA1(k, BYTES::concat(s, BYTES::BE32(1)));
    for (int r = 0; r < 2; ++r)
        t = BYTES::xor_(t, BYTES::HMACSHA1(k, t));
    EXPECT_EQ(BYTES::PBKDF2(k, s, 3, 20), t);
    // One round leaves each block as a plain HMAC, so 30 bytes are all of block 1 and the first 10
    // bytes of block 2.
    Bytes b1 = BYTES::PBKDF2(k, s, 1, 20),
          b2 = BYTES::HMACSHA1(k, BYTES::concat(s, BYTES::BE32(2)));
    EXPECT_EQ(BYTES::PBKDF2(k, s, 1, 30), BYTES::concat(b1, Bytes(b2.begin(), b2.begin() + 10)));
    // A round count of zero gives the result of one round, since the first HMAC is computed in
    // either case. A length of zero gives an empty array and no error.
    EXPECT_EQ(BYTES::PBKDF2(k, s, 0, 20), b1);
    EXPECT_TRUE(BYTES::PBKDF2(k, s, 5, 0).empty());
}

TEST(BYTESArrays, IntegersCopyPadRepeatXorEquals) {
    // Encoding keeps the low 24 bits and drops the top byte, here 0x12.
    EXPECT_EQ(hexOf(BYTES::BE24(0x12345678)), "34 56 78");
    // Decoding takes the first three bytes as an unsigned number and ignores the fourth, so ff ff
    // ff is 16777215 and not -1. Fewer than three bytes throw.
    EXPECT_EQ(BYTES::BE24(hx("ff ff ff 01")), 16777215);
    EXPECT_THROW(BYTES::BE24(hx("01 02")), std::out_of_range);
    EXPECT_EQ(hexOf(BYTES::BE32(-2)), "ff ff ff fe");

    Bytes src = hx("01 02 03");
    EXPECT_EQ(hexOf(BYTES::copy(src)), "01 02 03");
    // With two arguments the number is the new length: a longer one appends zeros, a shorter one
    // cuts the end.
    EXPECT_EQ(hexOf(BYTES::copy(src, 5)), "01 02 03 00 00");
    EXPECT_EQ(hexOf(BYTES::copy(src, 2)), "01 02");
    // With three arguments the order is offset, then length. Offset 2 leaves one source byte, 03,
    // and the other two places become zero.
    EXPECT_EQ(hexOf(BYTES::copy(src, 2, 3)), "03 00 00");
    // An offset equal to the size is still legal and yields zeros; the next line shows that one
    // more throws.
    EXPECT_EQ(hexOf(BYTES::copy(src, 3, 2)), "00 00");
    EXPECT_THROW(BYTES::copy(src, 4, 1), std::out_of_range);
    EXPECT_THROW(BYTES::copy(src, -1, 1), std::out_of_range);
    EXPECT_THROW(BYTES::copy(src, 0, -1), std::out_of_range);

    EXPECT_EQ(hexOf(BYTES::pad(hx("01 02"), 4, 0xFF)), "01 02 ff ff");
    // pad can lengthen an array but refuses to shorten it, unlike copy.
    EXPECT_THROW(BYTES::pad(src, 2, 0), std::out_of_range);
    // The value is an int reduced to its low eight bits, so 0x136 repeats as 0x36.
    EXPECT_EQ(hexOf(BYTES::repeat(0x136, 2)), "36 36");
    // The result is as long as the longest operand, and a shorter one leaves the bytes past its
    // end unchanged: 01 ^ ff = fe, then 02 and 03 stay.
    EXPECT_EQ(hexOf(BYTES::xor_(src, hx("ff"))), "fe 02 03");
    EXPECT_EQ(hexOf(BYTES::xor_(hx("ff"), src, hx("01 01 01 01"))), "ff 03 02 01");
    EXPECT_TRUE(BYTES::xor_().empty());
    EXPECT_TRUE(BYTES::concat().empty());
    EXPECT_EQ(hexOf(BYTES::concat(hx("01"), Bytes{}, hx("02 03"))), "01 02 03");

    Bytes empty1, empty2, other = hx("01 02 04");
    // In the pointer form two nulls do not count as equal, so a caller can't take true to mean
    // that both are absent. Two empty arrays are equal.
    EXPECT_FALSE(BYTES::equals(nullptr, nullptr));
    EXPECT_FALSE(BYTES::equals(&src, nullptr));
    EXPECT_TRUE(BYTES::equals(&empty1, &empty2));
    EXPECT_TRUE(BYTES::equals(src, hx("01 02 03")));
    EXPECT_FALSE(BYTES::equals(src, other));
    EXPECT_FALSE(BYTES::equals(src, hx("01 02")));
}

TEST(BYTESText, HexAndLenientBase64) {
    EXPECT_EQ(hexOf(*BYTES::from_hex("0aFF")), "0a ff");
    // Hex parsing is strict, in contrast to the Base64 decoder below: an odd digit count or a
    // character outside the hex digits gives no value. An empty text is valid and gives an empty
    // array.
    EXPECT_FALSE(BYTES::from_hex("abc").has_value());
    EXPECT_FALSE(BYTES::from_hex("zz").has_value());
    EXPECT_FALSE(BYTES::from_hex("0g").has_value());
    ASSERT_TRUE(BYTES::from_hex("").has_value());
    EXPECT_TRUE(BYTES::from_hex("")->empty());
    EXPECT_EQ(BYTES::hex_encode(hx("0a ff")), "0aff");

    // The decoder skips characters outside the alphabet, takes - and _ for + and /, and stops at
    // the first =. Missing padding is accepted: two leftover characters give one byte, three give
    // two, and a single one is dropped. So YW=Jj ends after YW and gives just 61.
    struct Case {
        const char* text;
        const char* bytes;
    } decode[] = {
        {"YWJj", "61 62 63"}, {"YW Jj", "61 62 63"}, {"YWJj====", "61 62 63"},     {"YQ", "61"},
        {"YWI", "61 62"},     {"YWJjZ", "61 62 63"}, {"Y\r\nW\tJj", "61 62 63"},   {"YW=Jj", "61"},
        {"-_-_", "fb ff bf"}, {"+/+/", "fb ff bf"},  {"\xc3\xa9YWJj", "61 62 63"}, {"", ""},
        {"====", ""},
    };
    for (const auto& c : decode)
        EXPECT_EQ(hexOf(BYTES::base64_decode(c.text)), c.bytes) << c.text;
    EXPECT_FALSE(BYTES::base64_decode_passNull(std::nullopt).has_value());
    EXPECT_EQ(hexOf(*BYTES::base64_decode_passNull(std::string("YQ=="))), "61");
    // The cast selects the pointer overload, which maps null to no value; a bare nullptr would not
    // name a type.
    EXPECT_FALSE(BYTES::base64_encode_bytes(static_cast<const Bytes*>(nullptr)).has_value());
    Bytes abc = ascii("abc");
    EXPECT_EQ(*BYTES::base64_encode_bytes(&abc), ascii("YWJj"));
}

TEST(BYTESText, Utf8ConversionReplacesMalformedSequences) {
    // Expected texts are split before A and B because those letters are hex digits and would
    // otherwise be read as part of the preceding \x escape.
    struct Case {
        const char* bytes;
        const char* text;  // as UTF-8
        bool wellFormed;
    } cases[] = {
        {"", "", true},
        {"c3 a9", "\xc3\xa9", true},
        {"c3", "\xef\xbf\xbd", false},
        {"41 c3 42",
         "A\xef\xbf\xbd"
         "B",
         false},
        {"e2 82 ac", "\xe2\x82\xac", true},
        {"e2 82", "\xef\xbf\xbd", false},                             // truncated: one replacement
        {"e0 80 80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},  // overlong
        {"ed a0 80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false},  // surrogate
        {"f0 9f 98 80", "\xf0\x9f\x98\x80", true},
        {"f4 90 80 80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
         false},  // above U+10FFFF
        {"c0 af", "\xef\xbf\xbd\xef\xbf\xbd", false},
        {"ff 41",
         "\xef\xbf\xbd"
         "A",
         false},
        {"ef bf bd", "\xef\xbf\xbd", true},
        {"41 42 43 44 45 46 47 48 49 80", "ABCDEFGHI\xef\xbf\xbd", false},
    };
    for (const auto& c : cases) {
        Bytes b = hx(c.bytes);
        // Replacement counts follow the longest valid prefix: e2 82 could still become a character
        // and gives one mark, while e0 can't be followed by 80, so its three bytes give three.
        EXPECT_EQ(BYTES::to_utf8(b), c.text) << c.bytes;
        // The input ef bf bd is itself the replacement character and is well formed, so isUtf8
        // must judge the bytes and not look for that character in the converted text.
        EXPECT_EQ(BYTES::isUtf8(b), c.wellFormed) << c.bytes;
        EXPECT_TRUE(BYTES::isUtf8(BYTES::from_utf8(BYTES::to_utf8(b)))) << c.bytes;
    }
    EXPECT_FALSE(BYTES::isUtf8(static_cast<const Bytes*>(nullptr)));
    EXPECT_EQ(hexOf(BYTES::from_utf8("\xc3\xbc\xc3\x9f")), "c3 bc c3 9f");
    // from_utf8 repairs as well, so its result can be longer than its input: two bytes become four
    // here.
    EXPECT_EQ(BYTES::from_utf8("a\xff"), ascii("a\xef\xbf\xbd"));
}

TEST(BYTESFiles, FromFile) {
    const norvane::testsupport::TempDir tmp;
    const std::filesystem::path& dir = tmp.path();
    auto emptyFile = dir / "empty.bin", full = dir / "full.bin";
    { std::ofstream(emptyFile, std::ios::binary); }
    {
        // The inner block closes the stream before the file is read; without that the three bytes
        // could still sit in the buffer.
        std::ofstream out(full, std::ios::binary);
        // The length is given because the data holds a zero byte, at which a C string would end.
        out.write("\x01\x00\x02", 3);
    }
    EXPECT_TRUE(BYTES::fromFile(emptyFile).empty());
    EXPECT_EQ(hexOf(BYTES::fromFile(full)), "01 00 02");
    EXPECT_THROW(BYTES::fromFile(dir / "missing.bin"), BYTES::IOException);
    // A directory can't be read as a file and must raise the same exception as a missing path, not
    // return an empty array.
    EXPECT_THROW(BYTES::fromFile(dir), BYTES::IOException);
    try {
        // The explicit length of 8 keeps the zero byte inside the name. Such a name is refused
        // with its own message, as the system would cut it at that byte and open another file.
        BYTES::fromFile(std::string("bad\0name", 8));
        ADD_FAILURE();
    } catch (const BYTES::IOException& e) {
        EXPECT_STREQ(e.what(), "Invalid file path");
    }
}
