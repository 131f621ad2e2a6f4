#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace norvane::utils {

// Builds an HTTP URL with query parameters and fetches it with a GET (libcurl), as text or as
// the top-level members of a JSON object. Reports through the client log under "MyURIBuilder".
class MyURIBuilder {
public:
    // Settings of the GET; the defaults suit real use, tests shorten them.
    struct Options {
        int32_t attempts = 20;  // tries in all (repeated only for unknown host and TLS handshake)
        int64_t retryWaitMillis = 0;  // pause before a repeated attempt
        int64_t connectTimeoutMillis = 15000;
        int64_t readTimeoutMillis = 30000;  // the GET ends when no byte arrives for this long
        std::string dnsOverHttpsUrl;        // empty: the system resolver
    };

    explicit MyURIBuilder(std::string uri) : URI(std::move(uri)) {}

    // A new builder (without user agent, same options) with "name=value" appended after "?" or
    // "&"; the value is form-encoded unless raw; a missing value is written as null.
    MyURIBuilder addParameter(std::string_view name, const std::optional<std::string>& value,
                              bool raw = false) const;
    MyURIBuilder addParameter(std::string_view name, std::span<const uint8_t> value) const;

    // application/x-www-form-urlencoded: letters, digits and -_.* stay, blank becomes +, every
    // other byte %XX (upper case). Text is taken as UTF-8.
    static std::optional<std::string> urlencode(const std::optional<std::string>& text);
    static std::string urlencode(std::span<const uint8_t> bytes);

    std::string toString() const { return URI; }

    // The body of a 2xx reply as UTF-8 text; missing when every attempt failed or the reply has
    // no body. Never throws for network, TLS or HTTP failures.
    std::optional<std::string> getResponse() const;
    // getResponse parsed as one JSON object: member name to its text form (strings unchanged,
    // other values as compact JSON). A missing reply gives an empty map; a reply that is not a
    // JSON object throws (nlohmann::json::exception).
    std::unordered_map<std::string, std::string> getJSON() const;

    std::optional<std::string> userAgent;
    Options options;

private:
    std::string URI;
};

}  // namespace norvane::utils
