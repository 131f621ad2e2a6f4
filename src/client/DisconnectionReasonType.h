/*
 * Gives each reason for an ended connection two fixed texts, one like an identifier and one for
 * people, and lists the reasons in declaration order. The functions are constexpr and keep no
 * state, and the views they return point at string literals, so they never dangle. A new reason
 * has to be entered in the enum, the value list and both switches.
 */
#pragma once

#include <array>
#include <string_view>

namespace norvane::client {

// Why a connection ended. `Eof` is the end-of-stream reason, internal name "EOF" (the C macro
// EOF takes the bare name).
enum class DisconnectionReasonType {
    NetworkError,
    Eof,
    CertificateException,
    MalformedPacket,
    ClientInternalError,
    ClientInitiated,
    Unknown,
};

// The length 7 is kept by hand. Raising it to 8 without adding an entry still compiles, and the
// last slot would then hold value 0, a second NetworkError.
inline constexpr std::array<DisconnectionReasonType, 7> disconnectionReasonTypeValues() {
    using R = DisconnectionReasonType;
    return {R::NetworkError,
            R::Eof,
            R::CertificateException,
            R::MalformedPacket,
            R::ClientInternalError,
            R::ClientInitiated,
            R::Unknown};
}

inline constexpr std::string_view getInternalName(DisconnectionReasonType r) {
    switch (r) {
        case DisconnectionReasonType::NetworkError:
            return "NetworkError";
        case DisconnectionReasonType::Eof:
            return "EOF";
        case DisconnectionReasonType::CertificateException:
            return "CertificateException";
        case DisconnectionReasonType::MalformedPacket:
            return "MalformedPacket";
        case DisconnectionReasonType::ClientInternalError:
            return "ClientInternalError";
        case DisconnectionReasonType::ClientInitiated:
            return "ClientInitiated";
        case DisconnectionReasonType::Unknown:
            return "Unknown";
    }
    // Reached only by a value outside the enum, such as a cast of 7. The switch has no default, so
    // a compiler can warn when a reason lacks a case.
    return "Unknown";
}

inline constexpr std::string_view getDisplayName(DisconnectionReasonType r) {
    switch (r) {
        case DisconnectionReasonType::NetworkError:
            return "Network error";
        case DisconnectionReasonType::Eof:
            return "Received EOF on connection";
        case DisconnectionReasonType::CertificateException:
            return "Certificate error while connecting to server";
        case DisconnectionReasonType::MalformedPacket:
            return "Malformed packet";
        case DisconnectionReasonType::ClientInternalError:
            return "Internal error";
        case DisconnectionReasonType::ClientInitiated:
            return "Connection closed by client";
        case DisconnectionReasonType::Unknown:
            return "Unknown";
    }
    return "Unknown";
}

// Takes the internal name, so Eof prints as "EOF" and not as "Received EOF on connection".
inline constexpr std::string_view toString(DisconnectionReasonType r) {
    return getInternalName(r);
}

}  // namespace norvane::client
