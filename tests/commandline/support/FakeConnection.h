// A scripted stand-in for a connection (the shared mock): answers the sign-up run's calls from
// its fields and records what the run asked for.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/CertInfo.h"
#include "client/ShutdownInfo.h"
#include "client/iConnection.h"
#include "support/MockConnection.h"

namespace norvane::testsupport {

// The actions set in the constructor read the fields when they are called, so a test may change a
// field at any time before the run reaches that step. The untouched defaults describe a sign-up
// that succeeds. NiceMock keeps calls without an expectation from printing warnings.
class FakeConnection : public ::testing::NiceMock<::norvane::testsupport::MockConnection> {
public:
    // Answers, consumed in order (the last one repeats).
    std::deque<bool> idleAnswers{true};
    std::deque<bool> signupOkAnswers{true};
    client::SignupState state = client::SignupState::COMPLETED;
    bool authOrIdleAnswer = true;
    bool authenticated = true;
    std::optional<crng::SubCertId> subid = crng::SubCertId(42);
    std::function<void()> onLogin;  // may throw

    // What the run did.
    std::optional<std::pair<std::string, int32_t>> destAddr;
    // These stay empty until signupApi or signupApiAuthCode is called, so tests take an empty
    // email as proof that no request was sent.
    std::string email, language, nickname, code;
    std::vector<uint8_t> logo;
    int logins = 0, shutdowns = 0;

    // With {true, false} the calls give true, false, false and so on, because the last entry is
    // never removed. The list must hold at least one entry, as front() on an empty deque is
    // undefined.
    static bool next(std::deque<bool>& answers) {
        const bool v = answers.front();
        if (answers.size() > 1)
            answers.pop_front();
        return v;
    }

    FakeConnection() {
        using ::testing::_;
        ON_CALL(*this, addPrivateKey(_)).WillByDefault([](std::shared_ptr<Key> key) {
            return key;
        });
        ON_CALL(*this, getSubid()).WillByDefault([this] { return subid; });
        ON_CALL(*this, isAuthenticated()).WillByDefault([this] { return authenticated; });
        ON_CALL(*this, login()).WillByDefault([this] {
            // Counted before the hook, so a login that throws is counted too.
            ++logins;
            if (onLogin)
                onLogin();
        });
        ON_CALL(*this, sendMessage(_, _)).WillByDefault(::testing::Return(-1));
        ON_CALL(*this, setDestAddr(_, _))
            .WillByDefault([this](const std::string& host, int32_t port) {
                destAddr = {host, port};
            });
        ON_CALL(*this, shutdownAsync()).WillByDefault([this] { ++shutdowns; });
        ON_CALL(*this, signupApi(_, _, _))
            .WillByDefault(
                [this](const std::string& e, const std::string& lang, client::CertInfo* info) {
                    email = e;
                    language = lang;
                    // Without certificate data the nickname and logo keep their earlier values; a
                    // field that is present but unset is recorded as empty.
                    if (info) {
                        nickname = info->nickname.get().value_or("");
                        logo = info->logo.get().value_or(std::vector<uint8_t>{});
                    }
                });
        ON_CALL(*this, signupApiAuthCode(_)).WillByDefault([this](const std::string& c) {
            code = c;
        });
        ON_CALL(*this, signupOK()).WillByDefault([this] { return next(signupOkAnswers); });
        ON_CALL(*this, signupState()).WillByDefault([this] { return state; });
        // Shares its answer with waitUntilAuthenticatedOrIdle, so a script need not know which of
        // the two waits the run uses.
        ON_CALL(*this, waitUntilAuthenticated(_)).WillByDefault([this] {
            return authOrIdleAnswer;
        });
        ON_CALL(*this, waitUntilAuthenticatedOrIdle(_)).WillByDefault([this] {
            return authOrIdleAnswer;
        });
        // Each wait takes one entry from the list; the timeout is ignored, so a scripted timeout
        // costs no time.
        ON_CALL(*this, waitUntilIdle(_)).WillByDefault([this] { return next(idleAnswers); });
    }
};

}  // namespace norvane::testsupport
