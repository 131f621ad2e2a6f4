// Shared test helpers around loopback servers: a free port, whether a port accepts, and the
// process's open descriptors and threads (to show that nothing leaked). Any thread may call them.
#pragma once

namespace norvane::testsupport {

// A port that was free a moment ago on 127.0.0.1.
[[nodiscard]] int freeLoopbackPort();
// True when a connection to 127.0.0.1:port is accepted.
[[nodiscard]] bool loopbackPortAccepts(int port);
// The descriptors open in this process.
[[nodiscard]] int openDescriptorCount();
// The threads of this process.
[[nodiscard]] int threadCount();

}  // namespace norvane::testsupport
