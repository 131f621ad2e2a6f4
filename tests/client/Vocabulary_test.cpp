/*
 * Pins the numbers, texts and conversions of the client's small value types: error codes, presence
 * states, disconnection reasons, send results, tags and exceptions. The tests need no socket or
 * thread and share no state of their own. Changing a code or a wording in those types shows up
 * here as a failure.
 */
#include <gtest/gtest.h>

#include "client/DisconnectionReasonType.h"
#include "client/ERR.h"
#include "client/EnMsgSendResultType.h"
#include "client/PresenceState.h"
#include "client/TAG.h"
#include "client/VelmorCallbacks.h"
#include "client/VelmorException.h"
#include "client/VelmorJClientComn.h"

namespace norvane::client {
namespace {

// The two lookups treat an unknown code differently: msgFromCode falls back to "Unknown error",
// while fromCode returns null. Codes 127 and 141 lie just outside the block from 128 to 140.
TEST(ErrTest, MessagesByCode) {
    struct Case {
        int32_t code;
        const char* msg;
        bool known;
    } cases[] = {
        {0, "OK", true},
        {128, "Server Error", true},
        {131, "Bad authentication code", true},
        {137, "SubCertId not found", true},
        {140, "Duplicate message ID", true},
        {127, "Unknown error", false},
        {141, "Unknown error", false},
        {-1, "Unknown error", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ERR::msgFromCode(c.code), c.msg) << c.code;
        EXPECT_EQ(ERR::fromCode(c.code) != nullptr, c.known) << c.code;
    }
    EXPECT_EQ(ERR::AUTH_FAIL.getCode(), 134);
    EXPECT_EQ(ERR::DUPLICATE_MESSAGE_ID, 140);
    // Compares addresses: the lookup returns the shared constant itself, not an equal copy.
    EXPECT_EQ(&ERR::SERVER_ERROR, ERR::fromCode(128));
}

// A refused add must leave the table as it was, so code 5 still gives "five" afterwards.
TEST(ErrTest, DuplicateCodeRefused) {
    ErrTable t;
    EXPECT_EQ(t.add(5, "five").getMsg(), "five");
    try {
        t.add(5, "again");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Trying to add duplicate error code");
    }
    EXPECT_EQ(t.get(5)->getMsg(), "five");
    EXPECT_EQ(t.get(6), nullptr);
    // Equality and hash depend on the code alone, so entries with different messages are equal.
    EXPECT_EQ(ErrCodeEntry(7, "a"), ErrCodeEntry(7, "b"));
    EXPECT_EQ(std::hash<ErrCodeEntry>{}(ErrCodeEntry(7, "a")), 7u);
}

TEST(PresenceStateTest, FromIntAndNames) {
    EXPECT_EQ(presenceStateFromInt(2), PresenceState::STALE);
    EXPECT_EQ(presenceStateFromInt(-1), PresenceState::ERROR);
    EXPECT_EQ(toString(PresenceState::ONLINE), "ONLINE");
    // The values next to the accepted ends: -1 and 2 convert, -2 and 3 throw with the number in
    // the text.
    for (int32_t bad : {3, -2}) {
        try {
            presenceStateFromInt(bad);
            FAIL() << bad;
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Internal error - invalid presence state code " + std::to_string(bad));
        }
    }
}

TEST(EnumsTest, DisconnectionReasonsAndSendResults) {
    EXPECT_EQ(getInternalName(DisconnectionReasonType::Eof), "EOF");
    EXPECT_EQ(getDisplayName(DisconnectionReasonType::Eof), "Received EOF on connection");
    EXPECT_EQ(getDisplayName(DisconnectionReasonType::ClientInitiated),
              "Connection closed by client");
    EXPECT_EQ(disconnectionReasonTypeValues().size(), 7u);

    int successes = 0;
    // Each true adds one, so the sum shows that exactly one result counts as success.
    for (auto t : enMsgSendResultTypeValues())
        successes += getIsSuccess(t);
    EXPECT_EQ(successes, 1);
    EXPECT_FALSE(getCanRetry(EnMsgSendResultType::CertificateDoesNotExist));
    EXPECT_FALSE(getCanRetry(EnMsgSendResultType::MessageRequestSent));
    EXPECT_TRUE(getCanRetry(EnMsgSendResultType::TimeoutOnCertRequest));
    EXPECT_EQ(getName(EnMsgSendResultType::Other), "Other");
}

// Both names stand for 131, so a received number cannot tell them apart.
TEST(TagTest, QuiescenceSharesItsNumber) {
    EXPECT_EQ(TAG::QUIESCENCE_NOTIFICATION, TAG::QUIESCENCE_NOTIFICATION_REQUEST);
    EXPECT_EQ(TAG::QUIESCENCE_NOTIFICATION, 131);
    EXPECT_EQ(TAG::MESSAGE, 64);
}

TEST(VelmorExceptionTest, HierarchyAndCause) {
    try {
        throw SocketNotConnectedException("no socket");
    } catch (const UnusableConnectionException& e) {
        EXPECT_STREQ(e.what(), "no socket");
        EXPECT_NE(dynamic_cast<const PacketSendException*>(&e), nullptr);
        EXPECT_NE(dynamic_cast<const VelmorException*>(&e), nullptr);
    }
    // The wrapper takes its text from the inner exception and keeps that as its cause; without a
    // cause or message the text is "null".
    VelmorException wrapped(std::make_exception_ptr(std::runtime_error("inner")));
    EXPECT_STREQ(wrapped.what(), "inner");
    EXPECT_TRUE(wrapped.getCause());
    EXPECT_STREQ(VelmorException().what(), "null");
    EXPECT_EQ(VelmorJClientComn::ss(std::nullopt), "");
    EXPECT_EQ(VelmorJClientComn::ss(std::string("abc")), "abc");
}

TEST(VelmorCallbacksTest, EmptyAcceptsEveryEvent) {
    VelmorCallbacks::Empty empty;
    // Called through the base reference, so the checks go by the interface that callers use.
    VelmorCallbacks& cb = empty;
    EXPECT_NO_THROW(cb.afterPacket());
    EXPECT_NO_THROW(cb.onAuthFail(134, "Authentication failed"));
    EXPECT_NO_THROW(cb.onDisconnected(DisconnectionReasonType::NetworkError));
    EXPECT_NO_THROW(cb.onSignupError(12, 133, "Invalid email address"));
}

}  // namespace
}  // namespace norvane::client
