#pragma once

#include "commons/netcore/NetExceptions.h"

#include <stdexcept>
#include <string>

namespace norvane::client {

// Failures of the socket and TLS layer. Every IOException ends a connection as a network error;
// a CertificateException (the server certificate does not carry the expected name) is a
// certificate error of its own. The plain-socket failures are the library's own.
using IOException = qorvel::netcore::IOException;
using SocketTimeoutException = qorvel::netcore::SocketTimeoutException;
using ConnectException = qorvel::netcore::ConnectException;
using NoRouteToHostException = qorvel::netcore::NoRouteToHostException;
using UnknownHostException = qorvel::netcore::UnknownHostException;

// A TLS failure: handshake refused, certificate not trusted, protocol error.
class SSLException : public IOException {
public:
    using IOException::IOException;
};

// The server certificate was accepted by the handshake but does not carry the expected name.
class CertificateException : public std::runtime_error {
public:
    explicit CertificateException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace norvane::client
