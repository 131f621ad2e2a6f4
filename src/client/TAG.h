/*
 * Gives the packet types their fixed numbers as compile-time constants, so they can serve as case
 * labels and cost no storage.
 */
#pragma once

#include <cstdint>

namespace norvane::client {

// Packet type numbers of the service protocol.
struct TAG {
    // A holder of constants only; no object of it can be made.
    TAG() = delete;
    static constexpr int32_t WELCOME = 1;
    static constexpr int32_t CCN = 2;
    // Where a name has both a _REQ and a _RESP form, the response is the request's number plus
    // one: 3 and 4 here, 128 and 129 near the end.
    static constexpr int32_t CERT_INQ_REQ = 3;
    static constexpr int32_t CERT_INQ_RESP = 4;
    static constexpr int32_t PING_PONG = 5;
    static constexpr int32_t AUTH_APP_REQ = 6;
    static constexpr int32_t AUTH_APP_RESP = 7;
    static constexpr int32_t AUTH_API_REQ = 8;
    static constexpr int32_t AUTH_API_RESP = 9;
    static constexpr int32_t SIGNUP_APP_REQ = 10;
    static constexpr int32_t SIGNUP_APP_RESP = 11;
    static constexpr int32_t SIGNUP_API_REQ = 12;
    static constexpr int32_t SIGNUP_API_RESP = 13;
    static constexpr int32_t SIGNUP_APP_CONFIRM_REQ = 14;
    static constexpr int32_t SIGNUP_APP_CONFIRM_RESP = 15;
    static constexpr int32_t SIGNUP_API_CONFIRM_REQ = 16;
    static constexpr int32_t SIGNUP_API_CONFIRM_RESP = 17;
    // Numbers are not contiguous: 17 is followed by 32, and later 39 by 45. A table indexed by
    // type or a range test has to allow for the gaps.
    static constexpr int32_t GET_CERT_PHONE_REQ = 32;
    static constexpr int32_t GET_CERT_PHONE_RESP = 33;
    static constexpr int32_t GET_CERT_SUBID_REQ = 34;
    static constexpr int32_t GET_CERT_SUBID_RESP = 35;
    static constexpr int32_t MK_CERT_REQ = 36;
    static constexpr int32_t MK_CERT_RESP = 37;
    static constexpr int32_t PRESENCE_REQ = 38;
    static constexpr int32_t PRESENCE_RESP = 39;
    static constexpr int32_t CONNECTION_REDIRECT = 45;
    static constexpr int32_t MSG_BODY = 61;
    static constexpr int32_t MSG_ENVELOPE = 62;
    static constexpr int32_t CERT_INFO = 63;
    static constexpr int32_t MESSAGE = 64;
    static constexpr int32_t MESSAGE_ACK = 65;
    static constexpr int32_t DELIVERY_REPORT = 66;
    static constexpr int32_t DELIVERY_REPORT_ACK = 67;
    static constexpr int32_t SEND_MESSAGE_REQ = 68;
    static constexpr int32_t SEND_MESSAGE_RESP = 69;
    static constexpr int32_t MESH_WELCOME = 80;
    static constexpr int32_t MESH_AUTH_REQ = 81;
    static constexpr int32_t MESH_AUTH_RESP = 82;
    static constexpr int32_t MESH_MESSAGE_REQ = 83;
    static constexpr int32_t MESH_MESSAGE_RESP = 84;
    static constexpr int32_t MESH_PING_REQ = 85;
    static constexpr int32_t MESH_PING_RESP = 86;
    static constexpr int32_t VERSION_CHECK_REQ = 128;
    static constexpr int32_t VERSION_CHECK_RESP = 129;
    // The notification shares the request's number.
    static constexpr int32_t QUIESCENCE_NOTIFICATION_REQUEST = 131;
    // Equal to the constant above, so one switch cannot have a case for both; the number alone
    // does not tell the two apart.
    static constexpr int32_t QUIESCENCE_NOTIFICATION = 131;
    // The acknowledged types follow the same step of one: 132 and 133 here, 64 and 65, 66 and 67
    // above.
    static constexpr int32_t DEVICE_ID_ANNOUNCE = 132;
    static constexpr int32_t DEVICE_ID_ACK = 133;
};

}  // namespace norvane::client
