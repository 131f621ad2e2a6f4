// Sends one plain-text e-mail through an SMTP server (no login, no encryption) and reports the
// outcome as a flag and a text. Stateless; any thread. Sends through qvSmtpTransport, whose
// time-outs apply.
#pragma once

#include "commons/ByRefString.h"
#include "commons/StringList.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qorvel::emailhandler {

class qvEmailHandler {
public:
    qvEmailHandler() = default;

    // recipients: one address per line. sentDateMs absent: the time of the call. True when the
    // server accepted the message; result.value then holds "Mail sent successfully.", otherwise
    // "Mail sending failed: " + the reason (and the failure's trace goes to standard error).
    // An absent host throws std::invalid_argument before anything else.
    [[nodiscard]] static bool sendMail(const std::optional<std::string>& host, int32_t port,
                                       const std::string& from,
                                       const commons::StringList& recipients,
                                       const std::string& subject,
                                       std::optional<int64_t> sentDateMs, const std::string& body,
                                       commons::ByRefString& result);
};

}  // namespace qorvel::emailhandler
