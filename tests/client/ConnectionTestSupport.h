/*
 * Lets a test follow a connection from both ends. Recorder collects the callbacks as strings,
 * while ScriptedPeer accepts TLS connections, cuts the incoming bytes into frames and answers as
 * its script says. Both guard their lists with a mutex and signal a condition variable on each
 * addition, so the test thread can wait for a count instead of sleeping. The counts run from
 * construction and are not reset by waiting. Two helpers shorten the reconnect delays and stop a
 * connection within a bounded time.
 */
#pragma once

// Test support of the connection's tests: a scripted TLS peer that plays the service's side of
// each exchange, and a receiver that records the connection's events.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProtocolTestSupport.h"
#include "client/Connection.h"
#include "client/PktAuthApiReq.h"
#include "client/PktAuthApiResp.h"
#include "client/PktSignupApiConfirmReq.h"
#include "client/PktSignupApiConfirmResp.h"
#include "client/PktSignupApiReq.h"
#include "client/PktSignupApiResp.h"
#include "client/PktWelcome.h"
#include "client/SSLConnector.h"
#include "client/ShutdownInfo.h"
#include "client/TAG.h"
#include "crng/SubCertId.h"
#include "ostrel/OstrelTool.h"
#include "support/TlsTestServer.h"

namespace norvane::client::testsupport {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Records the connection's events as short texts ("authFail:134", "signupError:16:131").
class Recorder : public VelmorCallbacks {
public:
    void afterPacket() override { add("afterPacket"); }
    void onAuthFail(int32_t code, const std::string& message) override {
        // The message is stored before the event is added, because add wakes the waiting test: a
        // test that has seen the failure can then read the matching text from lastFailure.
        failed(message);
        add("authFail:" + std::to_string(code));
    }
    void onAuthenticated() override { add("authenticated"); }
    void onCertificateResponseError(const std::optional<std::string>& phone, int32_t code,
                                    const std::string&) override {
        add("certError:" + phone.value_or("null") + ":" + std::to_string(code));
    }
    void onCertificateRsponse(const crng::SubCertId& id, const std::vector<uint8_t>&,
                              const std::optional<std::string>& phone) override {
        add("cert:" + std::to_string(id.raw) + ":" + phone.value_or("null"));
    }
    void onConnectError(std::exception_ptr) override { add("connectError"); }
    void onConnected() override { add("connected"); }
    void onDelivery(const std::shared_ptr<PktDeliveryReport>&) override { add("delivery"); }
    void onDeliveryReportAck(const std::shared_ptr<PktDeliveryReportAck>&) override {
        add("dlrAck");
    }
    void onDisconnected(DisconnectionReasonType) override { add("disconnected"); }
    void onMessage(const std::shared_ptr<PktMessage>&) override { add("message"); }
    void onPresenceResponse(const crng::SubOnlyId&, const crng::SubCertId&, PresenceState,
                            const std::optional<std::string>&, const std::optional<std::string>&,
                            int32_t) override {
        add("presence");
    }
    void onSendMessageResp(const std::shared_ptr<PktSendMessageResp>&) override { add("sendResp"); }
    void onSignupComplete() override { add("signupComplete"); }
    void onSignupError(int32_t type, int32_t code, const std::string& message) override {
        failed(message);
        add("signupError:" + std::to_string(type) + ":" + std::to_string(code));
    }
    void onSignupNeedPin() override { add("needPin"); }

    // Waits until the event has occurred n times in total, so it returns at once for something
    // that already happened; to see a repetition, pass a higher n. Returns false when the limit
    // passes first.
    bool waitFor(const std::string& event, int n = 1, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lk(lock);
        return changed.wait_for(lk, limit, [&] { return countLocked(event) >= n; });
    }
    int count(const std::string& event) {
        std::lock_guard lk(lock);
        return countLocked(event);
    }
    // The message of the last sign-up or login failure.
    std::string lastFailure() {
        std::lock_guard lk(lock);
        return failure;
    }
    // The events other than afterPacket, connected and disconnected, in order.
    std::vector<std::string> outcomes() {
        std::lock_guard lk(lock);
        std::vector<std::string> out;
        // Leaves out the events that depend on timing and on the number of connections, so that
        // the rest can be compared with a fixed list.
        for (const auto& e : events)
            if (e != "afterPacket" && e != "connected" && e != "disconnected")
                out.push_back(e);
        return out;
    }

private:
    void failed(const std::string& message) {
        std::lock_guard lk(lock);
        failure = message;
    }
    void add(std::string e) {
        std::lock_guard lk(lock);
        events.push_back(std::move(e));
        changed.notify_all();
    }
    // The caller must hold the lock. It is not taken here because std::mutex is not recursive and
    // waitFor evaluates this with the lock already held.
    int countLocked(const std::string& e) const {
        int n = 0;
        for (const auto& x : events)
            if (x == e)
                ++n;
        return n;
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::string failure;
};

// The service's side over the loopback TLS test server. Each connection gets a welcome with its
// own cookie; every frame the client sends is recorded and passed to the script, whose frames
// are written back. A script returning kClose ends the connection.
class ScriptedPeer {
public:
    struct Received {
        // Index of the connection in order of arrival, starting at 0; the same index works with
        // cookieOf.
        int connection;
        int64_t type;
        Bytes frame;
    };
    using Script = std::function<std::vector<Bytes>(ScriptedPeer&, const Received&)>;
    // Recognized by value, so a frame consisting of the single byte FF cannot be sent to the
    // client.
    static inline const Bytes kClose{0xFF};

    explicit ScriptedPeer(Script script) : script(std::move(script)) {
        // The test trust is installed before the server exists, and the certificate is issued by
        // that same authority. The server comes last because its handler calls serve on this
        // object, whose other members must be ready by then.
        auto& pki = norvane::testsupport::installTestTrust();
        norvane::testsupport::TlsTestServer::Options o;
        o.identity = pki.issueLeaf({norvane::testsupport::kTestServerName});
        server = std::make_unique<norvane::testsupport::TlsTestServer>(
            o, [this](norvane::testsupport::ServerConnection& sc) { serve(sc); });
    }

    int port() const { return server->port(); }

    // A welcome with all fields, or without the certificate hash.
    static Bytes welcome(const Bytes& cookie, bool complete = true) {
        PktWelcome w;
        w.version.set(1);
        w.cookie.set(cookie);
        w.pubkey.set(Bytes(32, 7));
        if (complete)
            w.certHash.set(Bytes(20, 9));
        w.nsecTime.set(123456789);
        return w.toBytes();
    }

    // Called at the start of each connection. A test can replace it to send a different welcome,
    // several frames or none, and should do so before the client connects, since it is read
    // without the lock.
    std::function<std::vector<Bytes>(int connection, const Bytes& cookie)> greeting =
        [](int, const Bytes& cookie) { return std::vector<Bytes>{welcome(cookie)}; };

    Bytes cookieOf(int connection) {
        std::lock_guard lk(lock);
        // Throws std::out_of_range for a connection that has not arrived yet, so wait with
        // waitForConnections first.
        return cookies.at(connection);
    }
    std::vector<Received> received() {
        std::lock_guard lk(lock);
        return frames;
    }
    int count(int64_t type) {
        std::lock_guard lk(lock);
        return countLocked(type);
    }
    bool waitFor(int64_t type, int n = 1, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lk(lock);
        return changed.wait_for(lk, limit, [&] { return countLocked(type) >= n; });
    }
    bool waitForConnections(int n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lk(lock);
        // A cookie is added per accepted connection and never removed, so this counts ended
        // connections too.
        return changed.wait_for(lk, limit, [&] { return static_cast<int>(cookies.size()) >= n; });
    }
    // Frames written to the open connection from the test.
    void push(Bytes frame) {
        std::lock_guard lk(lock);
        // Only queues the frame; the serving loop picks it up between two reads, normally within
        // about 20 ms. The queue is shared by all connections, so with several open the first loop
        // to look takes it. Pushing kClose ends that connection.
        pending.push_back(std::move(frame));
        changed.notify_all();
    }

private:
    int countLocked(int64_t type) const {
        int n = 0;
        for (const auto& f : frames)
            if (f.type == type)
                ++n;
        return n;
    }

    // Runs once per connection, and returning from it is how the connection is ended.
    void serve(norvane::testsupport::ServerConnection& sc) {
        int index;
        Bytes cookie(16);
        {
            std::lock_guard lk(lock);
            // Index and cookie are registered before the greeting is sent, so cookieOf already
            // works when the client answers. The bytes follow from the index: connection 0 gets 0
            // to 15, connection 1 gets 31 to 46.
            index = static_cast<int>(cookies.size());
            for (size_t i = 0; i < cookie.size(); ++i)
                cookie[i] = static_cast<uint8_t>(index * 31 + i);
            cookies.push_back(cookie);
            changed.notify_all();
        }
        for (const auto& f : greeting(index, cookie))
            if (!sc.write(f))
                return;
        Bytes buf;
        uint8_t chunk[4096];
        for (;;) {
            {
                std::vector<Bytes> out;
                {
                    std::lock_guard lk(lock);
                    // Takes the whole queue in one go, so the writes happen without the lock and a
                    // slow client cannot block push.
                    out.swap(pending);
                }
                for (const auto& f : out)
                    if (f == kClose || !sc.write(f))
                        return;
            }
            // A read that ends early without bytes means the stream ended (or the server stops).
            const auto before = std::chrono::steady_clock::now();
            // Zero bytes after the full 20 ms is a plain timeout and the loop goes on; zero bytes
            // in under 15 ms is taken as the end. The gap between the two numbers leaves room for
            // timer inaccuracy.
            size_t n = sc.read(chunk, sizeof chunk, 20);
            if (n == 0) {
                if (std::chrono::steady_clock::now() - before < 15ms)
                    return;
                continue;
            }
            // A read may end inside a frame or span several, so bytes are gathered first and cut
            // afterwards. With two 10-byte frames and 25 bytes read, two frames are handled and 5
            // bytes wait for the next read.
            buf.insert(buf.end(), chunk, chunk + n);
            for (;;) {
                const int32_t size =
                    ostrel::OstrelTool::packetSize(buf, static_cast<int32_t>(buf.size()));
                if (size == ostrel::OstrelTool::MALFORMED)
                    return;
                // The frame is not complete yet, or its size cannot be told so far; leave the
                // bytes in place and read more.
                if (size <= 0 || static_cast<size_t>(size) > buf.size())
                    break;
                Received r{index, ostrel::OstrelTool::packetTag(buf),
                           Bytes(buf.begin(), buf.begin() + size)};
                buf.erase(buf.begin(), buf.begin() + size);
                {
                    std::lock_guard lk(lock);
                    // Recorded before the script runs, so a script that calls count already sees
                    // the current frame.
                    frames.push_back(r);
                    changed.notify_all();
                }
                // The script runs without the lock held, which lets it call cookieOf, count or
                // push on this peer. Frames listed before kClose are still written.
                for (const auto& f : script(*this, r)) {
                    if (f == kClose)
                        return;
                    if (!sc.write(f))
                        return;
                }
            }
        }
    }

    Script script;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Bytes> cookies;
    std::vector<Received> frames;
    std::vector<Bytes> pending;
    // Declared last so that it is destroyed first, while the script, the lock and the lists used
    // by its handler still exist.
    std::unique_ptr<norvane::testsupport::TlsTestServer> server;
};

// Timings that keep the tests fast.
inline SocketeerTimings fastTimings() {
    SocketeerTimings t;
    t.reconnectStartMS = 20;
    t.reconnectMaxMS = 100;
    t.shutdownSyncPollMS = 5;
    return t;
}

// Asks the connection to stop and waits (bounded) until its socket thread has ended.
inline bool stopConnection(Connection& c) {
    // This only requests the stop, so the end has to be polled for. With 4000 rounds of 5 ms the
    // wait is limited to roughly 20 seconds, after which the function returns false.
    c.shutdownAsync();
    for (int i = 0; i < 4000; ++i) {
        ShutdownInfo info;
        c.hasShutdown(info);
        if (info.hasShutdown())
            return true;
        // Repeated in each round, because the socket thread may enter a reconnect delay after an
        // earlier interruption.
        c.interruptReconnectDelay();
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

}  // namespace norvane::client::testsupport
