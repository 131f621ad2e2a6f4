/*
 * Converts between host text, port numbers and the binary address that the socket calls take. The
 * family stored in addr decides how the bytes are read, and an address without a family yields an
 * empty host and port 0 instead of an error. len has to match the family's structure, because bind
 * and connect are given both.
 */
#include "commons/netcore/SocketAddress.h"

#include "commons/netcore/NetExceptions.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

namespace qorvel::netcore {

SocketAddress SocketAddress::resolve(const std::string& host, int32_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0 || res == nullptr) {
        if (res)
            ::freeaddrinfo(res);
        throw UnknownHostException(host + ": " + gai_strerror(rc));
    }
    SocketAddress out;
    // getaddrinfo may return several addresses; the first alone is kept, so the others are never
    // tried. The copy must come before the list is freed.
    std::memcpy(&out.addr, res->ai_addr, res->ai_addrlen);
    out.len = res->ai_addrlen;
    ::freeaddrinfo(res);
    return out;
}

SocketAddress SocketAddress::anyIPv4(int32_t port) {
    SocketAddress out;
    auto* a = reinterpret_cast<sockaddr_in*>(&out.addr);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    a->sin_port = htons(static_cast<uint16_t>(port));
    out.len = sizeof(sockaddr_in);
    return out;
}

std::string SocketAddress::hostText() const {
    // Starts empty so that an unset family returns "". The IPv6 size also holds the longest IPv4
    // text.
    char host[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    } else if (addr.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    }
    return host;
}

int32_t SocketAddress::port() const {
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    return 0;
}

SocketAddress SocketAddress::withPort(int32_t p) const {
    SocketAddress out = *this;
    if (addr.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&out.addr)->sin_port = htons(static_cast<uint16_t>(p));
    else if (addr.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&out.addr)->sin6_port = htons(static_cast<uint16_t>(p));
    return out;
}

std::string SocketAddress::toString() const {
    std::string host = hostText();
    // An IPv6 host gets no brackets: ::1 with port 80 gives "::1:80", readable in a message but
    // ambiguous to parse. An unset address gives "?:0".
    return (host.empty() ? std::string("?") : host) + ":" + std::to_string(port());
}

}  // namespace qorvel::netcore
