// Sends a built qvMailMessage to an SMTP server through libcurl: plain SMTP, no login, no TLS
// (what the mail settings of the library name: a host and a port). Connect and transfer
// time-outs are always finite. Every failure (bad host, server not reached, a refused command,
// a time-out) is a qvMailException whose text says what went wrong.
//
// Stateless; any thread (each send uses its own libcurl handle).
#pragma once

#include "commons/emailhandler/qvMailMessage.h"

#include <cstdint>
#include <string>

namespace qorvel::emailhandler {

struct qvSmtpSettings {
    std::string host;
    int32_t port = 25;
    // Why finite: an unreachable or stalled server must not hold its caller (the process
    // monitor has one thread).
    int64_t connectTimeoutMs = 30'000;
    int64_t transferTimeoutMs = 120'000;
};

class qvSmtpTransport {
public:
    // Envelope sender and recipients are the message's From and To addresses.
    static void send(const qvSmtpSettings& settings, const qvMailMessage& message);
};

}  // namespace qorvel::emailhandler
