// An IPv4 or IPv6 socket address (host address and port), a plain value.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace qorvel::netcore {

struct SocketAddress {
    sockaddr_storage addr{};
    socklen_t len = 0;

    // Resolves host:port (numeric or by name); UnknownHostException when it cannot.
    [[nodiscard]] static SocketAddress resolve(const std::string& host, int32_t port);
    // The IPv4 wildcard address with the port.
    [[nodiscard]] static SocketAddress anyIPv4(int32_t port);
    // "host:port".
    [[nodiscard]] std::string toString() const;
    // The numeric host text (dotted decimal for IPv4); empty for an unset address.
    [[nodiscard]] std::string hostText() const;
    [[nodiscard]] int32_t port() const;
    // The same host with another port.
    [[nodiscard]] SocketAddress withPort(int32_t port) const;
};

}  // namespace qorvel::netcore
