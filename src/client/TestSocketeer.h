#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/Socketeer.h"

namespace norvane::client {

// Console exerciser of the socket thread: connects, sends a two-line text request once
// connected and logs every event under the tag "Test".
//
// Arguments (all optional): host, port, "tls" or "plain", expected certificate name; by default
// the platform's server on port 443 over TLS.
class TestSocketeer : public SocketeerOwner, public std::enable_shared_from_this<TestSocketeer> {
public:
    static std::shared_ptr<TestSocketeer> create(SocketeerTimings timings = {});

    static int main(int argc, char** argv);

    // Points the socket thread at the arguments' server, lets it connect and waits runMS.
    void doRun(int argc, char** argv, int64_t runMS = 3600000);
    void sendString(const std::string& text);

    void onSocketeerConnectError(const std::exception_ptr& failure) override;
    void onSocketeerConnectedToServer() override;
    void onSocketeerDisconnectedFromServer(DisconnectionReasonType reason) override;
    void onSocketeerReceivedPacket(std::vector<uint8_t> frame) override;

    std::shared_ptr<Socketeer> gSocket;

private:
    TestSocketeer() = default;
};

}  // namespace norvane::client
