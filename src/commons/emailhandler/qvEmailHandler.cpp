/*
 * Builds a mail message from plain arguments, hands it to the SMTP transport and turns the outcome
 * into a flag and a text. All addresses are parsed before sending, so one bad recipient stops the
 * mail for everybody. Only qvMailException becomes a result text; other exceptions pass to the
 * caller.
 */
#include "commons/emailhandler/qvEmailHandler.h"

#include "commons/emailhandler/qvSmtpTransport.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvClock.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace qorvel::emailhandler {

bool qvEmailHandler::sendMail(const std::optional<std::string>& host, int32_t port,
                              const std::string& from, const commons::StringList& recipients,
                              const std::string& subject, std::optional<int64_t> sentDateMs,
                              const std::string& body, commons::ByRefString& result) {
    // Stands outside the try block, so result is left untouched.
    if (!host)
        throw std::invalid_argument("SMTP host is null");
    try {
        qvSmtpSettings settings;
        settings.host = *host;
        settings.port = port;
        qvMailMessage message;
        message.setFrom(qvMailAddress::parse(from));
        // Tested after the sender is parsed, so a bad sender is reported first.
        if (recipients.count() == 0) {
            result.value = "Mail sending failed: No valid recipients were found.";
            return false;
        }
        std::vector<qvMailAddress> to;
        for (int32_t i = 0; i < recipients.count(); ++i)
            to.push_back(qvMailAddress::parse(recipients.item(i)));
        message.setTo(std::move(to));
        message.setSubject(subject);
        // The presence of the date counts, not its value: 0 means the start of 1970, not now.
        message.setSentDate(sentDateMs ? *sentDateMs
                                       : commons::qvClock::system()->currentTimeMillis());
        message.setText(body);
        qvSmtpTransport::send(settings, message);
        result.value = "Mail sent successfully.";
        return true;
    } catch (const qvMailException& e) {
        result.value = std::string("Mail sending failed: ") + e.what();
        std::fprintf(stderr, "qvMailException: %s\n%s\n", e.what(),
                     commons::qorvelComn::getStackTraceAsString(e).c_str());
        return false;
    }
}

}  // namespace qorvel::emailhandler
