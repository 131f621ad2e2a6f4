/*
 * Drives a Socketeer from the command line and logs what it reports. doRun sets the destination,
 * starts the thread, allows it to connect and then sleeps, while the callbacks arrive on the
 * socket thread. Once connected, it sends two short strings.
 */
#include "client/TestSocketeer.h"

#include <chrono>
#include <thread>

#include "client/SSLConnector.h"
#include "client/VelmorException.h"
#include "commons/qvLifetime.h"
#include "log2/Log.h"

namespace norvane::client {

namespace {

const log2::LogBind& testLog() {
    return log2::boundLog<"Test">();
}

// UTF-8 to ISO-8859-1; a character outside it becomes "?".
std::vector<uint8_t> toLatin1(const std::string& text) {
    std::vector<uint8_t> out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<uint8_t>(text[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else {
            cp = 0x110000;
            len = (c & 0xF8) == 0xF0 ? 4 : 1;
        }
        if (i + len > text.size())
            len = text.size() - i;
        // Each further byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9, one output byte,
        // while E2 82 AC gives 0x20AC, which is above 0xFF and becomes "?".
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        out.push_back(cp <= 0xFF ? static_cast<uint8_t>(cp) : '?');
        i += len;
    }
    return out;
}

}  // namespace

std::shared_ptr<TestSocketeer> TestSocketeer::create(SocketeerTimings timings) {
    std::shared_ptr<TestSocketeer> t(new TestSocketeer());
    // The Socketeer takes its owner as a weak reference, so the two objects do not keep each other
    // alive. It is not started yet, leaving doRun time to set the destination.
    t->gSocket = Socketeer::create(t, false, timings);
    return t;
}

int TestSocketeer::main(int argc, char** argv) {
    try {
        static const qorvel::commons::qvProcessLifetime<std::shared_ptr<TestSocketeer>> gApp(
            create());
        (*gApp)->doRun(argc, argv);
    } catch (...) {
        // The exerciser reports its own failures while it runs; exiting 0 is its contract.
    }
    return 0;
}

void TestSocketeer::doRun(int argc, char** argv, int64_t runMS) {
    // Arguments are host, port, mode and certificate name. Missing ones become 443, TLS and the
    // platform's name; only the exact word "plain" turns TLS off. Without a host the Socketeer
    // keeps its default destination.
    if (argc > 1) {
        std::string host = argv[1];
        int32_t port = argc > 2 ? static_cast<int32_t>(std::stol(argv[2])) : 443;
        bool tls = argc > 3 ? std::string(argv[3]) != "plain" : true;
        std::string name = argc > 4 ? argv[4] : SSLConnector::platformServerName();
        gSocket->setDestServerInfo(host, port, tls, name);
    }
    gSocket->startThread();
    // The thread waits until this is set, as a new Socketeer starts out not connectable.
    gSocket->setConnectable(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(runMS));
}

// Logs a failure instead of passing it on, so the caller cannot tell whether the text went out.
void TestSocketeer::sendString(const std::string& text) {
    try {
        gSocket->send(toLatin1(text));
        testLog().d("String sent");
    } catch (const PacketSendException&) {
        testLog().d("STRING NOT SENT!");
    } catch (const std::exception& e) {
        testLog().e("Exception during sendstring", e);
    }
}

void TestSocketeer::onSocketeerConnectError(const std::exception_ptr& failure) {
    try {
        // Rethrown to reach the message inside the pointer; a null pointer goes on to the plain
        // log line.
        if (failure)
            std::rethrow_exception(failure);
        testLog().i("onSocketeerConnectError");
    } catch (const std::exception& e) {
        testLog().i("onSocketeerConnectError", e);
    } catch (...) {
        testLog().i("onSocketeerConnectError");
    }
}

void TestSocketeer::onSocketeerConnectedToServer() {
    testLog().i("onSocketeerConnectedToServer");
    // Sending from here works because the Socketeer opens send() before it makes this call.
    sendString("GET /\n");
    sendString("\n");
}

void TestSocketeer::onSocketeerDisconnectedFromServer(DisconnectionReasonType) {
    testLog().i("onSocketeerDisconnectedFromServer");
}

void TestSocketeer::onSocketeerReceivedPacket(std::vector<uint8_t> frame) {
    testLog().i("onSocketeerReceivedPacket, size ", log2::Log::Bytes(frame));
}

}  // namespace norvane::client
