#pragma once

#include <stdexcept>
#include <string>

namespace norvane::client {

// Failures of the socket and TLS layer. Every IOException ends a connection as a network error;
// a CertificateException (the server certificate does not carry the expected name) is a
// certificate error of its own.
class IOException : public std::runtime_error {
public:
    explicit IOException(const std::string& message) : std::runtime_error(message) {}
};

// A connect, handshake or read that took longer than its time-out.
class SocketTimeoutException : public IOException {
public:
    using IOException::IOException;
};

// The server refused the connection.
class ConnectException : public IOException {
public:
    using IOException::IOException;
};

class NoRouteToHostException : public IOException {
public:
    using IOException::IOException;
};

// The host name could not be resolved.
class UnknownHostException : public IOException {
public:
    using IOException::IOException;
};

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
