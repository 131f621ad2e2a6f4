// The container's request reader on a stream that arrives in pieces of 1 to 680 bytes (the
// first two input bytes seed their sizes), request after request as a kept-alive connection
// reads them. A strict reading of the message syntax is the oracle: every message the reader
// accepts is one the oracle accepts too, with the same head and body lengths.
#include "commons/fw/httpcontainer/fwHttpConnection.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using qorvel::fw::httpcontainer::fwHttpConnection;
using qorvel::fw::httpcontainer::fwHttpConnectionLimits;

bool isTchar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isCtl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if ((x | 0x20) != (y | 0x20) || !isTchar(x))
            return false;
    }
    return true;
}

struct Message {
    size_t head = 0;
    size_t body = 0;
};

// One request at the start of s: empty lines, request line, field lines, the empty line, then
// a body framed by Content-Length or chunked. Host rules and size limits are the server's own
// choice and not checked; what follows an extension's ';' is ignored by both readers, so it
// only has to be free of control characters; raw bytes above 0x7F in the target are taken.
std::optional<Message> strictRead(std::string_view s) {
    size_t p = 0;
    while (s.compare(p, 2, "\r\n") == 0)
        p += 2;
    auto line = [&](std::string_view& out) {
        const size_t crlf = s.find("\r\n", p);
        if (crlf == std::string_view::npos)
            return false;
        out = s.substr(p, crlf - p);
        p = crlf + 2;
        return true;
    };
    std::string_view request;
    if (!line(request))
        return std::nullopt;
    const size_t sp1 = request.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : request.find(' ', sp1 + 1);
    if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1)
        return std::nullopt;
    for (size_t i = 0; i < sp1; ++i) {
        if (!isTchar(static_cast<unsigned char>(request[i])))
            return std::nullopt;
    }
    for (size_t i = sp1 + 1; i < sp2; ++i) {
        const auto c = static_cast<unsigned char>(request[i]);
        if (isCtl(c) || c == ' ')
            return std::nullopt;
    }
    const std::string_view version = request.substr(sp2 + 1);
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[5] < '0' ||
        version[5] > '9' || version[6] != '.' || version[7] < '0' || version[7] > '9')
        return std::nullopt;
    std::optional<std::string_view> length;
    int codings = 0;
    bool chunked = false;
    int hosts = 0;
    for (;;) {
        std::string_view field;
        if (!line(field))
            return std::nullopt;
        if (field.empty())
            break;
        const size_t colon = field.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            return std::nullopt;
        for (size_t i = 0; i < colon; ++i) {
            if (!isTchar(static_cast<unsigned char>(field[i])))
                return std::nullopt;
        }
        std::string_view value = field.substr(colon + 1);
        for (const char c : value) {
            if (isCtl(static_cast<unsigned char>(c)) && c != '\t')
                return std::nullopt;
        }
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        const std::string_view name = field.substr(0, colon);
        if (equalsIgnoreCase(name, "Content-Length")) {
            if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos ||
                (length && *length != value))
                return std::nullopt;
            length = value;
        } else if (equalsIgnoreCase(name, "Transfer-Encoding")) {
            ++codings;
            chunked = equalsIgnoreCase(value, "chunked");
        } else if (equalsIgnoreCase(name, "Host") && ++hosts > 1) {
            return std::nullopt;
        }
    }
    Message m;
    m.head = p;
    if (codings > 0) {
        // Chunked must be the last coding; with a length, or in HTTP/1.0, framing is unsound.
        if (codings > 1 || !chunked || length || version == "HTTP/1.0")
            return std::nullopt;
        for (;;) {
            std::string_view size;
            if (!line(size))
                return std::nullopt;
            size_t digits = 0;
            uint64_t n = 0;
            while (digits < size.size() &&
                   std::isxdigit(static_cast<unsigned char>(size[digits]))) {
                if (digits >= 15)
                    return std::nullopt;
                n = n * 16 +
                    static_cast<uint64_t>(std::stoi(std::string(1, size[digits]), nullptr, 16));
                ++digits;
            }
            if (digits == 0)
                return std::nullopt;
            std::string_view ext = size.substr(digits);
            while (!ext.empty() && (ext.front() == ' ' || ext.front() == '\t'))
                ext.remove_prefix(1);
            if (!ext.empty() && ext.front() != ';')
                return std::nullopt;
            for (const char c : ext) {
                if (isCtl(static_cast<unsigned char>(c)) && c != '\t')
                    return std::nullopt;
            }
            if (n == 0)
                break;
            if (s.size() - p < n + 2 || s.compare(p + n, 2, "\r\n") != 0)
                return std::nullopt;
            p += n + 2;
        }
        // No trailer fields: the empty line at once.
        if (s.compare(p, 2, "\r\n") != 0)
            return std::nullopt;
        p += 2;
        m.body = p - m.head;
    } else if (length) {
        if (length->size() > 18)
            return std::nullopt;
        const uint64_t n = std::strtoull(std::string(*length).c_str(), nullptr, 10);
        if (s.size() - p < n)
            return std::nullopt;
        m.body = n;
    }
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    uint32_t seed = (static_cast<uint32_t>(data[0]) << 8 | data[1]) + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
    size_t sent = 0;
    size_t pieceLeft = 0;
    fwHttpConnectionLimits limits;
    limits.maxBodyBytes = 1 << 16;
    fwHttpConnection conn(
        [&](char* out, size_t room) -> ssize_t {
            if (pieceLeft == 0) {
                seed = seed * 1103515245u + 12345u;
                pieceLeft = 1 + (seed >> 16) % 680;
            }
            const size_t n = std::min({room, pieceLeft, stream.size() - sent});
            std::memcpy(out, stream.data() + sent, n);
            sent += n;
            pieceLeft -= n;
            return static_cast<ssize_t>(n);
        },
        limits);
    size_t offset = 0;
    for (;;) {
        conn.beginRequest();
        fwHttpConnection::Scan scan;
        while ((scan = conn.scanHead()) == fwHttpConnection::Scan::Partial && conn.receive()) {
        }
        if (scan == fwHttpConnection::Scan::Partial ||
            conn.takeHead() == fwHttpConnection::Head::Refused)
            return 0;
        const size_t head = conn.headBytesReceived();
        // The head as the parser reads it ends at its first empty line.
        std::string handed;
        char c;
        while (!handed.ends_with("\r\n\r\n")) {
            if (conn.read(&c, 1) != 1)
                std::abort();
            handed += c;
        }
        size_t body = 0;
        char buf[4096];
        ssize_t n;
        while ((n = conn.read(buf, sizeof buf)) > 0)
            body += static_cast<size_t>(n);
        if (n < 0 || conn.mustClose())
            return 0;
        const std::optional<Message> strict = strictRead(stream.substr(offset));
        if (!strict || strict->head != head || strict->body != body)
            std::abort();
        offset += head + body;
    }
}
