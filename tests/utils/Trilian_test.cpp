/*
 * Checks how Trilian's three constants convert to and from bool and to text, and how they compare.
 */
#include "utils/Trilian.h"

#include <gtest/gtest.h>

namespace norvane::utils {
namespace {

TEST(TrilianTest, ConversionsAndTexts) {
    // Compares addresses: fromBoolean has to return the shared constant itself, not a copy.
    EXPECT_EQ(&Trilian::fromBoolean(true), &Trilian::True);
    EXPECT_EQ(&Trilian::fromBoolean(false), &Trilian::False);
    EXPECT_EQ(Trilian::fromBoolean(false).toString(), "False");
    EXPECT_EQ(Trilian::True.toString(), "True");
    EXPECT_EQ(Trilian::Other.toString(), "Other");
    EXPECT_TRUE(Trilian::True.toBoolean());
    EXPECT_FALSE(Trilian::False.toBoolean());
    EXPECT_FALSE(Trilian::Other.toBoolean());
    EXPECT_TRUE(Trilian::toBoolean(&Trilian::True));
    EXPECT_FALSE(Trilian::toBoolean(&Trilian::Other));
    EXPECT_FALSE(Trilian::toBoolean(nullptr));
    EXPECT_TRUE(Trilian::Other == Trilian::Other);
    // Other converts to false like False, yet the two are not equal.
    EXPECT_FALSE(Trilian::Other == Trilian::False);
}

}  // namespace
}  // namespace norvane::utils
