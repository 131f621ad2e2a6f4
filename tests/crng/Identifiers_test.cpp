/*
 * Checks how numeric ids are packed into one signed 64-bit value, taken apart again, printed,
 * hashed and read from bytes or database text. Parts are combined with shifts, so the tests
 * concentrate on the largest value of a field and the first value beyond it. A raw value must not
 * be negative, whichever of the tested routes it arrives by. Rejections are compared by message
 * through one helper, which shows which check refused the input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crng/MsgId.h"
#include "crng/SubCertId.h"
#include "crng/SubOnlyId.h"
#include "utils/ByteArrayDataReader.h"
#include "utils/NoMoreDataException.h"

namespace norvane::crng {
namespace {

// Returns the text of the invalid_argument that f throws. Another exception type passes through
// and fails the test, and a normal return gives a marker that matches no expected message.
template <typename F>
std::string failure(F&& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "<no failure>";
}

TEST(SubOnlyId, PartsAndLimits) {
    // Both parts are at their maximum: 31 is 2^5 - 1 and 34359738367 is 2^35 - 1. Shifted together
    // they fill 40 bits, which is 0xFFFFFFFFFF.
    SubOnlyId max(31, 34359738367LL);
    EXPECT_EQ(max.raw, 0xFFFFFFFFFFLL);
    EXPECT_EQ(max.getSubType(), 31);
    EXPECT_EQ(max.getSubNumber(), 34359738367LL);
    struct Bad {
        int32_t type;
        int64_t number;
        const char* message;
    };
    // The last entry breaks both limits and expects the subtype message, which fixes the order of
    // the checks.
    for (const Bad& b :
         std::vector<Bad>{{32, 1, "Subtype cannot be more than 5 bits"},
                          {-1, 1, "Subtype cannot be more than 5 bits"},
                          {1, 34359738368LL, "Subnumber cannot be more than 35 bits"},
                          {1, -1, "Subnumber cannot be more than 35 bits"},
                          {40, -1, "Subtype cannot be more than 5 bits"}}) {
        EXPECT_EQ(failure([&] { SubOnlyId(b.type, b.number); }), b.message)
            << b.type << " " << b.number;
    }
    EXPECT_EQ(failure([] { SubOnlyId(int64_t{-1}); }), "SubOnlyId.raw can't be negative");
    EXPECT_EQ(SubOnlyId(1, 123456).toDisplayString(), "1-123456");
    EXPECT_EQ(SubOnlyId(1, 123456).toString(), "1-123456");
}

TEST(SubCertId, ComposeAndDecompose) {
    SubOnlyId sub(1, 123456);
    EXPECT_EQ(SubCertId(sub, 7).toDisplayString(), "1-123456-7");
    // 8388607 is 2^23 - 1, the largest number that fits; one more would spill into the subnumber's
    // bits.
    EXPECT_EQ(SubCertId(sub, 8388607).getCertNumber(), 8388607);
    EXPECT_EQ(failure([&] { SubCertId(sub, 8388608); }), "Certnumber cannot be more than 23 bits");
    EXPECT_EQ(failure([&] { SubCertId(sub, -1); }), "Certnumber cannot be more than 23 bits");
    // The loops combine the ends of each range with values between them. The largest combination
    // uses 5 + 35 + 23 = 63 bits, so the sign bit stays clear and the raw value is still accepted.
    for (int32_t type : {0, 1, 17, 31}) {
        for (int64_t number : {0LL, 1LL, 123456LL, 34359738367LL}) {
            for (int32_t cert : {0, 7, 8388607}) {
                SubOnlyId s(type, number);
                SubCertId c(s, cert);
                EXPECT_EQ(c.getSubOnlyId(), s);
                EXPECT_EQ(SubOnlyId(c), s);
                EXPECT_EQ(c.getSubType(), type);
                EXPECT_EQ(c.getSubNumber(), number);
                EXPECT_EQ(c.getCertNumber(), cert);
            }
        }
    }
    std::string buf = "id ";
    // This overload appends, so the text already in the buffer must remain.
    SubCertId(sub, 7).toDisplayString(buf);
    EXPECT_EQ(buf, "id 1-123456-7");
    EXPECT_EQ(failure([] { SubCertId(int64_t{-5}); }), "SubCertId.raw can't be negative");
}

TEST(SubCertId, FromBytes) {
    // The eight bytes are read most significant first. All zeros mean no id, the second array is
    // raw value 1, and the leading 0x80 of the third sets the sign bit.
    std::vector<uint8_t> zero(8, 0), one{0, 0, 0, 0, 0, 0, 0, 1}, neg{0x80, 0, 0, 0, 0, 0, 0, 1};
    utils::ByteArrayDataReader r0(zero);
    EXPECT_FALSE(SubCertId::from(r0).has_value());
    utils::ByteArrayDataReader r1(one);
    auto id = SubCertId::from(r1);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->raw, 1);
    // Raw value 1 lies in the low 23 bits, so it shows up as the certificate number with both
    // other parts zero.
    EXPECT_EQ(id->toString(), "0-0-1");
    utils::ByteArrayDataReader rn(neg);
    EXPECT_EQ(failure([&] { SubCertId::from(rn); }), "SubCertId.raw can't be negative");
    // One byte fewer than an id needs must raise an error, not count as an absent id.
    std::vector<uint8_t> shortBytes(7, 0);
    utils::ByteArrayDataReader rs(shortBytes);
    EXPECT_THROW(SubCertId::from(rs), utils::NoMoreDataException);
}

TEST(SubCertId, DbString) {
    EXPECT_FALSE(SubCertId::fromDbString(std::nullopt).has_value());
    EXPECT_FALSE(SubCertId::fromDbString(std::string()).has_value());
    EXPECT_EQ(SubCertId::fromDbString(std::string("42"))->raw, 42);
    EXPECT_EQ(SubCertId::fromDbString(std::string("+42"))->raw, 42);
    // The parser takes one optional sign and then digits up to the end. The last entry has twenty
    // digits and exceeds the signed 64-bit range.
    for (const char* bad : {" 42", "4a", "-", "+", "+-1", "99999999999999999999"}) {
        EXPECT_THROW(SubCertId::fromDbString(std::string(bad)), std::invalid_argument) << bad;
    }
    // "-3" is a well-formed number, so it gets past the parser and is refused by the id's own
    // range check, as the message shows.
    EXPECT_EQ(failure([] { SubCertId::fromDbString(std::string("-3")); }),
              "SubCertId.raw can't be negative");
    EXPECT_EQ(failure([] { SubOnlyId::fromDbString(std::string("-3")); }),
              "SubOnlyId.raw can't be negative");
    SubCertId max(9223372036854775807LL);
    EXPECT_EQ(max.getDBValStr(), "9223372036854775807");
    EXPECT_EQ(*SubCertId::fromDbString(max.getDBValStr()), max);
    EXPECT_EQ(SubCertId(0).getDBValStr(), "0");
    EXPECT_EQ(SubOnlyId::fromDbString(std::string("12"))->raw, 12);
}

TEST(Ids, HashAndEquality) {
    // The hash is the remainder of division by 2147483629: that value gives 0, one less gives
    // itself and one more gives 1.
    EXPECT_EQ(SubCertId(2147483629LL).hashCode(), 0);
    EXPECT_EQ(SubCertId(2147483628LL).hashCode(), 2147483628);
    EXPECT_EQ(SubOnlyId(2147483630LL).hashCode(), 1);
    // MsgId hashes differently. 0x100000001 gives 1, its low 32 bits, whereas the remainder used
    // above would be 39.
    EXPECT_EQ(MsgId(0x100000001LL).hashCode(), 1);
    EXPECT_EQ(SubCertId(5), SubCertId(5));
    EXPECT_NE(SubCertId(5), SubCertId(6));
}

TEST(MsgId, Parts) {
    // The generator id starts at bit 40 and the counter lies below it, so 3 and 42 do not overlap.
    MsgId id((int64_t{3} << 40) | 42);
    EXPECT_EQ(id.getGeneratorId(), 3);
    EXPECT_EQ(id.getMsgCounter(), 42);
    EXPECT_EQ(id.toDisplayString(), "3-42");
    std::string buf;
    id.toDisplayString(buf);
    EXPECT_EQ(buf, "3-42");
    EXPECT_EQ(failure([] { MsgId(int64_t{-1}); }), "MsgId.raw can't be negative");
}

}  // namespace
}  // namespace norvane::crng
