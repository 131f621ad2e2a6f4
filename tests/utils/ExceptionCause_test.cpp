/*
 * Runs each kind of cause, none, a standard exception and a thrown int, through ExceptionCause and
 * then through two exception classes built from the cause alone. The classes must report the same
 * text as ExceptionCause::textOf, so the rule is kept in one place.
 */
#include "utils/ExceptionCause.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "crng/CryptoException.h"
#include "ostrel/OstrelException.h"

namespace norvane::utils {
namespace {

// Every exception of the client stack made from a cause alone takes its message by one rule.
TEST(ExceptionCause, MessageTakenFromTheCause) {
    struct Case {
        const char* name;
        std::exception_ptr cause;
        // Empty when there is no cause, whereas text then holds the word null.
        std::optional<std::string> message;
        std::string text;
    };
    const Case cases[] = {
        {"none", nullptr, std::nullopt, "null"},
        {"std", std::make_exception_ptr(std::runtime_error("disk full")), "disk full", "disk full"},
        {"other", std::make_exception_ptr(42), "unknown failure", "unknown failure"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExceptionCause::messageOf(c.cause), c.message) << c.name;
        EXPECT_EQ(ExceptionCause::textOf(c.cause), c.text) << c.name;
        const ostrel::OstrelException codec(c.cause);
        EXPECT_EQ(codec.what(), c.text) << c.name;
        EXPECT_EQ(codec.getCause(), c.cause) << c.name;
        const crng::CryptoException crypto(c.cause);
        EXPECT_EQ(crypto.what(), c.text) << c.name;
        // causeMessage returns a plain string, so an absent message shows up as an empty one.
        EXPECT_EQ(crypto.causeMessage(), c.message.value_or("")) << c.name;
    }
}

}  // namespace
}  // namespace norvane::utils
