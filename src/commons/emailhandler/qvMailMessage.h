// A plain-text e-mail built for SMTP submission: addresses checked, header fields refused when
// they hold a line break (a subject with CR LF must not add a header), the body's line ends
// sent as CR LF. The SMTP transport (qvSmtpTransport) sends what build() gives.
//
// Headers, in this order: Date, From, To, Subject, MIME-Version, Content-Type (text/plain,
// UTF-8), Content-Transfer-Encoding (8bit). A subject or display name that is not plain ASCII,
// or a subject longer than one header line should be, is written as RFC 2047 encoded words.
//
// A value object: no lock, one thread at a time.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::emailhandler {

// Any failure of building or sending a mail; the message says what failed.
class qvMailException : public std::runtime_error {
public:
    explicit qvMailException(const std::string& message) : std::runtime_error(message) {}
};

// One address: "user@host" or "Display Name <user@host>".
struct qvMailAddress {
    std::string displayName;  // may be empty
    std::string addrSpec;     // user@host, as given to SMTP

    // Throws qvMailException for an empty or malformed address or one with a line break.
    [[nodiscard]] static qvMailAddress parse(std::string_view text);
    // The address as a header shows it.
    [[nodiscard]] std::string headerText() const;
};

class qvMailMessage {
public:
    void setFrom(qvMailAddress from) { gFrom = std::move(from); }
    void setTo(std::vector<qvMailAddress> to) { gTo = std::move(to); }
    // Throws qvMailException when the subject holds CR or LF.
    void setSubject(std::string_view subject);
    void setSentDate(int64_t epochMs) { gSentDateMs = epochMs; }
    void setText(std::string_view body) { gBody = std::string(body); }

    [[nodiscard]] const qvMailAddress& getFrom() const { return gFrom; }
    [[nodiscard]] const std::vector<qvMailAddress>& getTo() const { return gTo; }

    // The whole message, CR LF line ends. Throws qvMailException without sender or recipient.
    [[nodiscard]] std::string build() const;

    // RFC 5322 date text in the process's time zone, English names ("Sat, 19 Dec 2026 05:33:18
    // +0000").
    [[nodiscard]] static std::string rfc5322Date(int64_t epochMs);
    // The text with every LF, CR or CR LF made CR LF.
    [[nodiscard]] static std::string crlfLines(std::string_view text);

private:
    qvMailAddress gFrom;
    std::vector<qvMailAddress> gTo;
    std::string gSubject;
    int64_t gSentDateMs = 0;
    std::string gBody;
};

}  // namespace qorvel::emailhandler
