/*
 * Works out where an exerciser program listens, then parks the calling thread. An environment
 * value replaces the default only when it is fully usable, so a bad one costs a line on standard
 * error and not the start.
 */
#include "commons/netcore/ExerciserEndpoint.h"

#include "commons/netcore/NetExceptions.h"

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

namespace qorvel::netcore {

ExerciserEndpoint exerciserEndpoint(int32_t defaultPort) {
    ExerciserEndpoint e;
    e.port = defaultPort;
    if (const char* port = std::getenv("QV_EXERCISER_PORT"); port && *port) {
        int32_t value = 0;
        auto [end, ec] = std::from_chars(port, port + std::strlen(port), value);
        // A partial parse is refused: "80x" stops at the x and "70000" is out of range, so both
        // keep the default, while 0 passes.
        if (ec == std::errc() && *end == '\0' && value >= 0 && value <= 65535)
            e.port = value;
        else
            std::cerr << "QV_EXERCISER_PORT ignored: " << port << std::endl;
    }
    if (const char* bind = std::getenv("QV_EXERCISER_BIND_ADDR"); bind && *bind) {
        try {
            e.bindAddr = SocketAddress::resolve(bind, 0);
        } catch (const UnknownHostException& ex) {
            std::cerr << "QV_EXERCISER_BIND_ADDR ignored: " << ex.what() << std::endl;
        }
    }
    return e;
}

void serveUntilStopped() {
    std::mutex m;
    std::condition_variable never;
    std::unique_lock<std::mutex> lk(m);
    // Nothing notifies this condition; the loop absorbs spurious wake-ups, which would otherwise
    // let the function return.
    for (;;)
        never.wait(lk);
}

}  // namespace qorvel::netcore
