// HTTP GET of one resource and IPv4 allow lists of qorvelComn.
//
// getHtmlForHttpGet fetches the body with one GET (http and https only, redirects followed,
// no proxy) and returns its bytes undecoded. The read time-out is an idle watchdog: the call
// fails when no byte arrives for that long once connected (0: no limit). Failures are raised
// as the kinds below; the safe variant turns them into a text with one of the prefixes
// "Malformed URL:", "Protocol Error:", "IO Exception:" or "unknown error:".
#pragma once

#include "commons/ByRefString.h"
#include "commons/StringList.h"
#include "commons/qvBString.h"
#include "commons/qvClock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qorvel::commons::qorvelComn {

// An input/output failure of the exchange: no connection, time-out, broken connection, or a
// response status of 400 or more.
class HttpIOException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Status 404 or 410; the message is the URL.
class HttpNotFoundException : public HttpIOException {
public:
    using HttpIOException::HttpIOException;
};
// A URL text that cannot be parsed or names an unknown scheme.
class MalformedURLException : public HttpIOException {
public:
    using HttpIOException::HttpIOException;
};
// A protocol violation, such as too many redirects.
class HttpProtocolException : public HttpIOException {
public:
    using HttpIOException::HttpIOException;
};
// A URL whose scheme opens no HTTP connection (file:, jar:, ftp:, mailto:).
class NotAnHttpConnectionError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// chunkSize below 1 and a negative time-out throw std::invalid_argument. The clock measures the
// idle time and the call's duration.
qvBString getHtmlForHttpGet(std::string_view url, int32_t chunkSize, int32_t readTimeoutMs,
                            const std::shared_ptr<qvClock>& clock = qvClock::system());
std::optional<qvBString> getHtmlForHttpGet_Safe(
    std::string_view url, int32_t chunkSize, int32_t readTimeoutMs, ByRefString& error,
    const std::shared_ptr<qvClock>& clock = qvClock::system());

// a.b.c.d as a*2^24 + b*2^16 + c*2^8 + d (parts not range-checked); -1 for anything else.
int64_t convertIPStringToLong(const std::optional<std::string>& text);
// The low 32 bits as dotted text.
std::string convertLongToIPString(int64_t value);
// Whether the address matches an entry ("*", "low - high", or one address); unreadable
// entries before the match and an unreadable address are reported into report.
bool isIPPresentInRangedList(const StringList& allowList, const std::optional<std::string>& address,
                             StringList& report);

}  // namespace qorvel::commons::qorvelComn
