// Shared test helper: a GMock of the connection interface. Tests set the answers they need with
// ON_CALL / EXPECT_CALL; wrapped in testing::NiceMock every other operation does nothing and
// returns an empty value. Calls may come from any thread (GMock serialises them).
#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/iConnection.h"

namespace norvane::testsupport {

// Expectations are checked when the mock is destroyed, so a mock still held by a shared_ptr is not
// checked until the last holder lets go. Overloads are mocked separately: none forwards to
// another, and an expectation on one does not count calls to the other.
class MockConnection : public client::iConnection {
public:
    // Without an action set by the test this returns a null pointer, not the key passed in;
    // ReturnArg<0>() hands the key back.
    MOCK_METHOD(std::shared_ptr<Key>, addPrivateKey, (std::shared_ptr<Key> key), (override));
    MOCK_METHOD(void, fetchCertForPhone, (const std::string& phoneNum), (override));
    MOCK_METHOD(void, fetchCertForSubid, (const crng::SubCertId& id), (override));
    // Not linked to fetchCertForPhone: a fetch on the mock stores nothing, so this stays null
    // until a test sets an answer.
    MOCK_METHOD(std::shared_ptr<Key>, getCertForPhone, (const std::string& phoneNum), (override));
    MOCK_METHOD(std::shared_ptr<Key>, getCertForSubid, (const crng::SubCertId& id), (override));
    MOCK_METHOD(std::optional<int64_t>, getConnectedTimestamp, (), (override));
    MOCK_METHOD(std::optional<int64_t>, getLastPingTime, (), (override));
    MOCK_METHOD(std::optional<int64_t>, getLastPktTime, (), (override));
    MOCK_METHOD(std::shared_ptr<Key>, getMyKey, (), (override));
    MOCK_METHOD(std::optional<Bytes>, getSignupCookie, (), (override));
    MOCK_METHOD(std::optional<crng::SubCertId>, getSubid, (), (override));
    // The default action leaves info as the caller set it; a test fills it with SetArgReferee<0>.
    MOCK_METHOD(void, hasShutdown, (client::ShutdownInfo & info), (override));
    // The mock keeps no reference to o, so the object lives only as long as its other owners.
    MOCK_METHOD(void, holdObject, (std::shared_ptr<void> o), (override));
    MOCK_METHOD(void, interruptReconnectDelay, (), (override));
    MOCK_METHOD(bool, isAuthenticated, (), (override));
    MOCK_METHOD(void, login, (), (override));
    // The overloads differ in id type as well as argument count, so a bare wildcard is ambiguous;
    // a typed matcher such as An<const crng::SubCertId&>() picks one.
    MOCK_METHOD(void, requestPresenceInformation, (const crng::SubCertId& id), (override));
    MOCK_METHOD(void, requestPresenceInformation, (const crng::SubCertId& id, int32_t staleTime),
                (override));
    MOCK_METHOD(void, requestPresenceInformation, (const crng::SubOnlyId& id), (override));
    MOCK_METHOD(void, requestPresenceInformation, (const crng::SubOnlyId& id, int32_t staleTime),
                (override));
    MOCK_METHOD(void, resetReconnectDelay, (), (override));
    MOCK_METHOD(void, saveMyKey, (), (override));
    // The packet and message forms both take one argument, so an expectation must name the type,
    // for example An<client::PktMessage&>().
    MOCK_METHOD(void, send, (client::VelmorPacket & p), (override));
    MOCK_METHOD(void, send, (client::VelmorPacket & p, bool log), (override));
    MOCK_METHOD(void, send, (client::PktMessage & m), (override));
    MOCK_METHOD(void, sendDeliveryReport,
                (client::PktMessage & m, int32_t status, const std::optional<Bytes>& info),
                (override));
    MOCK_METHOD(int64_t, sendMessage, (client::PktMessage & m, int32_t maxAge), (override));
    MOCK_METHOD(void, setDestAddr, (const std::string& host, int32_t port), (override));
    MOCK_METHOD(void, shutdownAsync, (), (override));
    // info is not written by default; SetArgPointee<2> supplies a result.
    MOCK_METHOD(void, signupApi,
                (const std::string& email, const std::string& language, client::CertInfo* info),
                (override));
    MOCK_METHOD(void, signupApiAuthCode, (const std::string& code), (override));
    MOCK_METHOD(void, signupApp,
                (const std::string& phoneNum, const std::string& language,
                 const std::optional<std::string>& rebrandId,
                 const std::optional<std::string>& applicationId),
                (override));
    MOCK_METHOD(void, signupAppAuthCode, (const std::string& code), (override));
    MOCK_METHOD(bool, signupOK, (), (override));
    MOCK_METHOD(client::SignupState, signupState, (), (override));
    MOCK_METHOD(void, waitUntilAuthenticated, (), (override));
    // By default this returns false at once, whatever ms is, so a caller that retries until true
    // would spin unless the test returns true.
    MOCK_METHOD(bool, waitUntilAuthenticated, (int64_t ms), (override));
    MOCK_METHOD(void, waitUntilAuthenticatedOrIdle, (), (override));
    MOCK_METHOD(bool, waitUntilAuthenticatedOrIdle, (int64_t ms), (override));
    MOCK_METHOD(void, waitUntilIdle, (), (override));
    MOCK_METHOD(bool, waitUntilIdle, (int64_t ms), (override));
};

}  // namespace norvane::testsupport
