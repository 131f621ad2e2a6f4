/*
 * Runs each test against its own in-process platform and drives sign-up and login over TLS one
 * packet at a time. A test calls connect() first, which consumes the greeting frame, then signUp()
 * for an identity whose key login() can use to sign. Every helper sends one packet and takes the
 * next frame as its answer, so calls on one client must not overlap or leave a reply unread. The
 * certifier key is static state of Crng25519, set before each test body and cleared after it.
 */
#pragma once

// Test support: a fixture with the loopback platform in process and a bare TLS client that
// signs up and logs in with the packet classes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/PktAuthApiReq.h"
#include "client/PktAuthApiResp.h"
#include "client/PktPingPong.h"
#include "client/PktSignupApiConfirmReq.h"
#include "client/PktSignupApiConfirmResp.h"
#include "client/PktSignupApiReq.h"
#include "client/PktSignupApiResp.h"
#include "client/PktWelcome.h"
#include "crng/Crng25519.h"
#include "support/DevPlatformProcess.h"
#include "support/PlatformTestClient.h"

namespace norvane::testsupport {

using namespace norvane::client;
using crng::Crng25519;
using Bytes = std::vector<uint8_t>;

// An identity as a client holds it after the sign-up: its key with the private part.
struct Identity {
    std::shared_ptr<Crng25519::Key> key;
    int64_t subid = 0;
    Bytes record;
};

class DevPlatformSession : public ::testing::Test {
protected:
    void SetUp() override {
        // Records are parsed (and their certifier signature checked) against this platform.
        Crng25519::setMaster(Crng25519::Key::master(server.env().at("NORVANE_CERTIFIER_KEY")));
    }
    void TearDown() override { Crng25519::setMaster(nullptr); }

    std::unique_ptr<PlatformTestClient> connect() {
        auto c = std::make_unique<PlatformTestClient>(server.port(), server.env());
        // The greeting has to be taken off the stream here, or the next typed read would meet it
        // instead of its own reply. Each connect() replaces the shared welcome, so a test with
        // several clients must keep the earlier pointer itself.
        welcome = c->read<PktWelcome>();
        return c;
    }

    std::shared_ptr<PktSignupApiResp> requestSignup(PlatformTestClient& c, const std::string& email,
                                                    const Bytes& pubKey) {
        PktSignupApiReq req;
        req.language.set("en-US");
        req.email.set(email);
        req.pubKey.set(pubKey);
        c.send(req);
        return c.read<PktSignupApiResp>();
    }

    std::shared_ptr<PktSignupApiConfirmResp> confirm(PlatformTestClient& c, const Bytes& cookie,
                                                     const std::string& code) {
        PktSignupApiConfirmReq req;
        req.requestCookie.set(cookie);
        req.authCode.set(code);
        req.certInfo.set(Bytes{});
        c.send(req);
        return c.read<PktSignupApiConfirmResp>();
    }

    std::string mailedCode(const std::string& email) {
        std::string code = testsupport::readFile(server.dir() / "codes" / email);
        // Strips line endings only, so a file holding "1234\r\n" yields "1234"; an empty file
        // yields an empty code.
        while (!code.empty() && (code.back() == '\n' || code.back() == '\r'))
            code.pop_back();
        return code;
    }

    Identity signUp(PlatformTestClient& c, const std::string& email) {
        Identity id;
        // The key pair is made locally, and only its public half goes into the request.
        auto key = Crng25519::Key::newEphemeral();
        auto resp = requestSignup(c, email, key->exportRawPubKey());
        EXPECT_EQ(*resp->responseCode.get(), 0);
        auto done = confirm(c, *resp->requestCookie.get(), mailedCode(email));
        EXPECT_EQ(*done->responseCode.get(), 0);
        id.subid = *done->subid.get();
        id.record = *done->cert.get();
        // As the client does: the issued record plus the sign-up key's private part.
        id.key = std::make_shared<Crng25519::Key>(id.record);
        // Without the private part the key rebuilt from the record could not sign in login().
        id.key->setPrivate(key->exportRawPrivate(), 0);
        return id;
    }

    int64_t login(PlatformTestClient& c, Crng25519::Key& key, int64_t subid, const Bytes& cookie) {
        PktAuthApiReq req;
        req.subid.set(subid);
        // An Ed25519 signature is 64 bytes, and sign() writes into this buffer from offset 0.
        Bytes sig(64);
        key.sign(cookie, 0, static_cast<int32_t>(cookie.size()), sig, 0);
        req.signature.set(sig);
        c.send(req);
        return *c.read<PktAuthApiResp>()->responseCode.get();
    }

    bool answersPing(PlatformTestClient& c) {
        PktPingPong ping;
        c.send(ping);
        auto frame = c.readFrame();
        // A closed stream or a read timeout gives no frame and so false, as does any frame that
        // differs from these three bytes.
        return frame && *frame == Bytes({0x05, 0x18, 0x00});
    }

    // Started by its constructor, so its settings are ready when SetUp() reads them.
    InProcessPlatform server;
    std::shared_ptr<PktWelcome> welcome;
};

}  // namespace norvane::testsupport
