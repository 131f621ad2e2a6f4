// Failures of the plain socket layer. Every IOException ends a connection; the subclasses say
// why a connect failed. osError() is the errno behind the failure (0 when none).
#pragma once

#include <stdexcept>
#include <string>

namespace qorvel::netcore {

class IOException : public std::runtime_error {
public:
    explicit IOException(const std::string& message, int osError = 0)
        : std::runtime_error(message), gOsError(osError) {}
    [[nodiscard]] int osError() const { return gOsError; }

private:
    int gOsError;
};

// A connect, handshake or read that took longer than its time-out.
class SocketTimeoutException : public IOException {
public:
    using IOException::IOException;
};

// The peer refused the connection.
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

}  // namespace qorvel::netcore
