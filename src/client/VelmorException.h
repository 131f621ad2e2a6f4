#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "utils/ExceptionCause.h"

namespace norvane::client {

// Base of the protocol client's failures. Carries an optional message (absent prints "null")
// and the failure it wraps.
class VelmorException : public std::exception, public utils::ExceptionCause {
public:
    VelmorException() = default;
    explicit VelmorException(std::string message) : message_(std::move(message)) {}
    VelmorException(std::string message, std::exception_ptr cause)
        : ExceptionCause(std::move(cause)), message_(std::move(message)) {}
    // The two flags (suppression, writable trace) have no meaning here.
    VelmorException(std::string message, std::exception_ptr cause, bool, bool)
        : VelmorException(std::move(message), std::move(cause)) {}
    explicit VelmorException(std::exception_ptr cause)
        : ExceptionCause(cause), message_(messageOf(cause)) {}

    const char* what() const noexcept override { return message_ ? message_->c_str() : "null"; }
    const std::optional<std::string>& getMessage() const { return message_; }

private:
    std::optional<std::string> message_;
};

#define NV_VELMOR_EXCEPTION(Name, Base)                                     \
    class Name : public Base {                                              \
    public:                                                                 \
        Name() = default;                                                   \
        explicit Name(std::string message) : Base(std::move(message)) {}    \
        Name(std::string message, std::exception_ptr cause)                 \
            : Base(std::move(message), std::move(cause)) {}                 \
        Name(std::string message, std::exception_ptr cause, bool a, bool b) \
            : Base(std::move(message), std::move(cause), a, b) {}           \
        explicit Name(std::exception_ptr cause) : Base(std::move(cause)) {} \
    };

// The server closed the stream.
NV_VELMOR_EXCEPTION(VelmorReceivedEOFException, VelmorException)
// A frame would need a receive buffer above the limit.
NV_VELMOR_EXCEPTION(VelmorPacketTooLargeException, VelmorException)
// A frame header cannot be read or announces too large a frame.
NV_VELMOR_EXCEPTION(MalformedPacketException, VelmorException)
// A packet could not be written to the socket.
NV_VELMOR_EXCEPTION(PacketSendException, VelmorException)
// The connection cannot be used for the request.
NV_VELMOR_EXCEPTION(UnusableConnectionException, PacketSendException)
// No socket is connected.
NV_VELMOR_EXCEPTION(SocketNotConnectedException, UnusableConnectionException)

#undef NV_VELMOR_EXCEPTION

}  // namespace norvane::client
