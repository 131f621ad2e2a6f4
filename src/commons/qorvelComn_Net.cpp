/*
 * Fetches a page over HTTP or HTTPS into a byte string and checks IPv4 addresses against a list of
 * allowed ones. The fetch checks its arguments first, then runs one libcurl easy handle inside a
 * multi handle, so that its own loop can measure silence with the caller's clock. The header, body
 * and connect callbacks record progress in an Exchange on the caller's stack, which the loop and
 * the final status check read. Address checks turn dotted text into integers, with -1 for
 * unreadable text, and compare those.
 */
#include "commons/qorvelComn_Net.h"

#include "commons/qorvelComn_DecimalText.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qvLifetime.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace qorvel::commons::qorvelComn {

namespace {

// The scheme before the first ":", when the text begins with one.
std::optional<std::string> schemeOf(std::string_view url) {
    size_t i = 0;
    while (i < url.size() && static_cast<unsigned char>(url[i]) <= 0x20)
        ++i;
    const size_t start = i;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (i >= url.size() || !alpha(url[i]))
        return std::nullopt;
    while (i < url.size() && (alpha(url[i]) || (url[i] >= '0' && url[i] <= '9') || url[i] == '+' ||
                              url[i] == '-' || url[i] == '.'))
        ++i;
    if (i >= url.size() || url[i] != ':')
        return std::nullopt;
    return lowerAscii(url.substr(start, i - start));
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// libcurl needs its global set-up before any handle is made. The function-local static runs it
// once, even when several threads make their first request together.
void ensureCurl() {
    static const qvProcessLifetime<const CurlGlobal> global;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// State of one transfer, shared by the libcurl callbacks and the polling loop. The callbacks run
// inside curl_multi_perform on the calling thread, so no lock is needed. body and clock are
// borrowed and must be set before the transfer starts.
struct Exchange {
    qvBString* body = nullptr;
    int32_t chunkSize = 1;
    long status = 0;
    std::string statusMessage;
    bool hasStatusMessage = false;
    bool locationSeen = false;
    bool finalHeaders = false;
    const qvClock* clock = nullptr;
    int64_t lastActivity = 0;
    bool connected = false;

    void touch() { lastActivity = clock->steadyMillis(); }
};

// Called by libcurl once per header line, for every response in a redirect chain. A returned count
// other than the one received would make libcurl abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    x->touch();
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    // A status line starts a new response, so what the previous one left is cleared first.
    // "HTTP/1.1 404 Not Found" gives status 404 and message "Not Found"; "HTTP/2 200" has no
    // message.
    if (line.substr(0, 5) == "HTTP/") {
        x->status = 0;
        x->locationSeen = false;
        x->hasStatusMessage = false;
        x->statusMessage.clear();
        size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            size_t i = sp + 1;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9')
                x->status = x->status * 10 + (line[i++] - '0');
            if (i < line.size() && line[i] == ' ') {
                x->statusMessage = std::string(line.substr(i + 1));
                x->hasStatusMessage = !x->statusMessage.empty();
            }
        }
    } else if (line.empty()) {
        // The blank line ends a header block. Blocks of 1xx responses and of redirects with a
        // Location header are passed over, so the log shows the response that ends the chain;
        // finalHeaders keeps it to one entry.
        const bool interim = x->status >= 100 && x->status < 200;
        const bool followed = x->status >= 300 && x->status < 400 && x->locationSeen;
        if (!interim && !followed && !x->finalHeaders) {
            x->finalHeaders = true;
            debugMessage("HTTP Response code is " + std::to_string(x->status) + ", message is " +
                         (x->hasStatusMessage ? x->statusMessage : std::string("null")));
        }
    } else if (startsWithIgnoreCaseAscii(line, "location:")) {
        x->locationSeen = true;
    }
    return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    x->touch();
    // The body of an error status is not returned.
    if (x->status >= 400)
        return n;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // Hands the data over in pieces of at most chunkSize bytes: 2500 bytes with a chunkSize of
    // 1000 arrive as 1000, 1000 and 500. A chunkSize of 0 would loop forever, which the caller's
    // check rules out.
    for (size_t done = 0; done < n;) {
        const size_t piece = std::min(n - done, static_cast<size_t>(x->chunkSize));
        x->body->addByteArray(std::span<const uint8_t>(bytes + done, piece));
        done += piece;
    }
    return n;
}

// libcurl calls this when a connection is ready and the request is about to be sent. From then on
// the read time-out counts, so time spent on name lookup and connecting for the first request is
// not charged to it.
int onConnected(void* user, char*, char*, int, int) {
    auto* x = static_cast<Exchange*>(user);
    x->connected = true;
    x->touch();
    return CURL_PREREQFUNC_OK;
}

[[noreturn]] void raiseFor(CURLcode code, const char* detail) {
    std::string message = curl_easy_strerror(code);
    if (detail && *detail)
        message += std::string(": ") + detail;
    switch (code) {
        case CURLE_URL_MALFORMAT:
            throw MalformedURLException(message);
        // The URL's own scheme was checked before: this is a reply without a status line
        // (HTTP/0.9) or a redirect to another protocol, both the server's doing.
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP_RETURNED_ERROR:
            throw HttpProtocolException(message);
        default:
            throw HttpIOException(message);
    }
}

}  // namespace

// Blocks until the response is complete, fails or stays silent too long. URL and argument errors
// are thrown before libcurl is touched. A readTimeoutMs of 0 sets no limit on silence.
qvBString getHtmlForHttpGet(std::string_view url, int32_t chunkSize, int32_t readTimeoutMs,
                            const std::shared_ptr<qvClock>& clock) {
    qvBString result;
    const int64_t start = clock->steadyMillis();
    const std::optional<std::string> scheme = schemeOf(url);
    if (!scheme)
        throw MalformedURLException("no protocol: " + std::string(url));
    if (*scheme == "file" || *scheme == "jar" || *scheme == "ftp" || *scheme == "mailto" ||
        *scheme == "netdoc")
        throw NotAnHttpConnectionError("A " + *scheme + " URL opens no HTTP connection");
    if (*scheme != "http" && *scheme != "https")
        throw MalformedURLException("unknown protocol: " + *scheme);
    if (readTimeoutMs < 0)
        throw std::invalid_argument("timeout can not be negative");
    if (chunkSize < 1)
        throw std::invalid_argument("Chunk size must be at least 1");

    ensureCurl();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi)
        throw HttpIOException("Unable to start an HTTP exchange");
    // libcurl needs a zero-terminated text, which a string_view does not promise. The copy also
    // serves the error message further down.
    const std::string urlText(url);
    Exchange x;
    x.body = &result;
    x.chunkSize = chunkSize;
    x.clock = clock.get();
    x.touch();
    // Starts empty so that raiseFor adds a detail only when libcurl has written one.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, urlText.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    // One redirect more than this ends the transfer with CURLE_TOO_MANY_REDIRECTS, which raiseFor
    // turns into HttpProtocolException.
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals, which would affect the other threads of the process.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    // The receive buffer is kept within libcurl's limits independently of the piece size: a
    // chunkSize of 10 asks for a 1024-byte buffer, while onBody still passes on 10 bytes at a
    // time.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE,
                     static_cast<long>(std::clamp(chunkSize, 1024, CURL_MAX_READ_SIZE)));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &onConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &x);
    curl_multi_add_handle(multi.get(), e);

    CURLcode outcome = CURLE_OK;
    bool timedOut = false;
    for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            curl_multi_remove_handle(multi.get(), e);
            throw HttpIOException(curl_multi_strerror(mc));
        }
        if (running == 0)
            break;
        int waitMs = 100;
        // The limit is on silence, not on total time: each header line, body block or new
        // connection restarts it, so a slow but steady download may take longer than
        // readTimeoutMs.
        if (readTimeoutMs > 0 && x.connected) {
            const int64_t idle = clock->steadyMillis() - x.lastActivity;
            if (idle >= readTimeoutMs) {
                timedOut = true;
                break;
            }
            // Sleeps no longer than the time left, so the limit is noticed promptly: with a limit
            // of 250 and 200 ms idle the wait is 50 ms. The lower bound of 1 avoids a busy loop.
            waitMs = static_cast<int>(std::clamp<int64_t>(readTimeoutMs - idle, 1, 100));
        }
        curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
    }
    if (!timedOut) {
        int left = 0;
        // The result has to be copied out before the handle is removed below, since removal
        // discards its pending messages.
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
            if (msg->msg == CURLMSG_DONE)
                outcome = msg->data.result;
        }
    }
    curl_multi_remove_handle(multi.get(), e);
    if (timedOut)
        throw HttpIOException("Read timed out");
    if (outcome != CURLE_OK)
        raiseFor(outcome, errorBuffer);
    // libcurl counts an HTTP error status as a successful transfer, so it is checked here. 404 and
    // 410 get their own exception type.
    if (x.status >= 400) {
        char* effective = nullptr;
        // After redirects this is the last URL requested, not the one passed in. The text belongs
        // to the easy handle and is therefore copied.
        curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
        const std::string where = effective ? effective : urlText;
        if (x.status == 404 || x.status == 410)
            throw HttpNotFoundException(where);
        throw HttpIOException("Server returned HTTP response code: " + std::to_string(x.status) +
                              " for URL: " + where);
    }
    debugMessage("HTTP Call took " + std::to_string(clock->steadyMillis() - start) + " MS");
    return result;
}

// Turns every exception into a prefixed text in error and an empty result. On success error is
// left as it was, so callers should test the result rather than the text.
std::optional<qvBString> getHtmlForHttpGet_Safe(std::string_view url, int32_t chunkSize,
                                                int32_t readTimeoutMs, ByRefString& error,
                                                const std::shared_ptr<qvClock>& clock) {
    try {
        return getHtmlForHttpGet(url, chunkSize, readTimeoutMs, clock);
    } catch (const MalformedURLException& ex) {
        error.value = std::string("Malformed URL:") + ex.what();
    } catch (const HttpProtocolException& ex) {
        error.value = std::string("Protocol Error:") + ex.what();
    } catch (const HttpIOException& ex) {
        error.value = std::string("IO Exception:") + ex.what();
    } catch (const std::exception& ex) {
        // The std::invalid_argument for a negative time-out or a chunk size below 1 ends up here.
        error.value = std::string("unknown error:") + ex.what();
    } catch (...) {
        error.value = "unknown error:null";
    }
    return std::nullopt;
}

int64_t convertIPStringToLong(const std::optional<std::string>& text) {
    const std::string t = trim(text ? std::string_view(*text) : std::string_view());
    const size_t d1 = t.find('.');
    if (d1 == std::string::npos)
        return -1;
    const size_t d2 = t.find('.', d1 + 1);
    if (d2 == std::string::npos)
        return -1;
    const size_t d3 = t.find('.', d2 + 1);
    if (d3 == std::string::npos)
        return -1;
    const std::string_view v(t);
    int64_t a, b, c, d;
    using detail::parseDecimalInteger;
    if (!parseDecimalInteger(v.substr(0, d1), a) ||
        !parseDecimalInteger(v.substr(d1 + 1, d2 - d1 - 1), b) ||
        !parseDecimalInteger(v.substr(d2 + 1, d3 - d2 - 1), c) ||
        !parseDecimalInteger(v.substr(d3 + 1), d))
        return -1;
    // The shifts and sums are done unsigned because signed overflow would be undefined.
    const uint64_t sum = (static_cast<uint64_t>(a) << 24) + (static_cast<uint64_t>(b) << 16) +
                         (static_cast<uint64_t>(c) << 8) + static_cast<uint64_t>(d);
    return static_cast<int64_t>(sum);
}

std::string convertLongToIPString(int64_t value) {
    const auto v = static_cast<uint64_t>(value);
    return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
           std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// Entries are tried in order and the first match ends the search, so unreadable entries after it
// are not reported. An empty list allows nobody.
bool isIPPresentInRangedList(const StringList& allowList, const std::optional<std::string>& address,
                             StringList& report) {
    const int64_t ip = convertIPStringToLong(address);
    // Comes before the list is read, so an unreadable address is refused even when the list holds
    // "*".
    if (ip == -1) {
        report.add("User IP Error: IP address " + (address ? *address : std::string("null")));
        return false;
    }
    const int32_t n = allowList.count();
    for (int32_t i = 0; i < n; ++i) {
        const std::string entry = trim(allowList.item(i));
        if (entry.empty())
            continue;
        if (entry == "*")
            return true;
        auto reportEntry = [&] {
            // The number is the entry's index counted from 0, with blank entries included.
            report.add("IP Conversion Error: Line " + std::to_string(i) + ": IP address " + entry);
        };
        const size_t dash = entry.find('-');
        if (dash != std::string::npos) {
            const int64_t low =
                convertIPStringToLong(trim(std::string_view(entry).substr(0, dash)));
            const int64_t high =
                convertIPStringToLong(trim(std::string_view(entry).substr(dash + 1)));
            if (low == -1 || high == -1) {
                reportEntry();
                continue;
            }
            if (low <= ip && ip <= high)
                return true;
        } else {
            const int64_t one = convertIPStringToLong(entry);
            if (one == -1) {
                reportEntry();
                continue;
            }
            if (one == ip)
                return true;
        }
    }
    return false;
}

}  // namespace qorvel::commons::qorvelComn
