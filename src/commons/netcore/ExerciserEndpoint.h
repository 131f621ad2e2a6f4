// Where an exerciser program listens: its fixed port on all local addresses by default; the
// environment variables QV_EXERCISER_BIND_ADDR (a numeric host address) and QV_EXERCISER_PORT
// replace either, so that tests can run several at once on loopback.
#pragma once

#include "commons/netcore/SocketAddress.h"

#include <cstdint>
#include <optional>

namespace qorvel::netcore {

struct ExerciserEndpoint {
    std::optional<SocketAddress> bindAddr;  // none: all local addresses
    int32_t port = 0;
};

// An unreadable override is reported on standard error and the default kept.
[[nodiscard]] ExerciserEndpoint exerciserEndpoint(int32_t defaultPort);
// Blocks the calling thread for good: the servers' threads are background threads, and the
// program serves until its process is stopped.
[[noreturn]] void serveUntilStopped();

}  // namespace qorvel::netcore
