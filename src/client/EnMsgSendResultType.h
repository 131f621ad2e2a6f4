/*
 * Names the outcomes of sending a queued message and sorts them into success, failure worth
 * another try and final failure. The functions are constexpr and depend on nothing but the value
 * passed in. A caller can test getIsSuccess first and then getCanRetry to decide what happens to
 * the message.
 */
#pragma once

#include <array>
#include <string_view>

namespace norvane::client {

// Outcome of a message queued in the asynchronous outbound reconciler.
enum class EnMsgSendResultType {
    MessageRequestSent,
    SocketNotConnected,
    UnusableConnection,
    PacketSendFailure,
    TimeoutOnCertRequest,
    CertificateDoesNotExist,
    Other,
};

// Must list the outcomes by hand in step with the enum, and the length 7 with them.
inline constexpr std::array<EnMsgSendResultType, 7> enMsgSendResultTypeValues() {
    using E = EnMsgSendResultType;
    return {E::MessageRequestSent,
            E::SocketNotConnected,
            E::UnusableConnection,
            E::PacketSendFailure,
            E::TimeoutOnCertRequest,
            E::CertificateDoesNotExist,
            E::Other};
}

inline constexpr std::string_view getName(EnMsgSendResultType t) {
    switch (t) {
        case EnMsgSendResultType::MessageRequestSent:
            return "MessageRequestSent";
        case EnMsgSendResultType::SocketNotConnected:
            return "SocketNotConnected";
        case EnMsgSendResultType::UnusableConnection:
            return "UnusableConnection";
        case EnMsgSendResultType::PacketSendFailure:
            return "PacketSendFailure";
        case EnMsgSendResultType::TimeoutOnCertRequest:
            return "TimeoutOnCertRequest";
        case EnMsgSendResultType::CertificateDoesNotExist:
            return "CertificateDoesNotExist";
        case EnMsgSendResultType::Other:
            return "Other";
    }
    return "Other";
}

inline constexpr bool getIsSuccess(EnMsgSendResultType t) {
    return t == EnMsgSendResultType::MessageRequestSent;
}

// Works by exclusion, so a newly added outcome counts as retryable until it is named here.
// CertificateDoesNotExist is the one outcome that is neither a success nor retryable.
inline constexpr bool getCanRetry(EnMsgSendResultType t) {
    return t != EnMsgSendResultType::MessageRequestSent &&
           t != EnMsgSendResultType::CertificateDoesNotExist;
}

inline constexpr std::string_view toString(EnMsgSendResultType t) {
    return getName(t);
}

}  // namespace norvane::client
