/*
 * Appends query parameters to a URL and fetches it with a blocking libcurl GET. getResponse calls
 * attempt in a loop; each attempt opens its own curl handle, so no connection carries over between
 * tries, and its Outcome says whether to go on. A successful body passes through charsetOf and
 * decodeBody, which turn it into UTF-8 text, and getJSON parses that text. addParameter leaves its
 * own builder unchanged and returns a new one, so calls can be chained.
 */
#include "utils/MyURIBuilder.h"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "commons/qvLifetime.h"
#include "log2/Log.h"
#include "utils/BYTES.h"

namespace norvane::utils {

namespace {

const log2::LogTag& tag() {
    static const qorvel::commons::qvProcessLifetime<const log2::LogTag> t("MyURIBuilder");
    return *t;
}

// A status outside 200..299 or another failure of the exchange.
class HttpGetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// curl_easy_init would otherwise run the global set-up implicitly, which is not thread-safe in
// every libcurl build; getResponse therefore calls this before its first attempt.
void ensureCurlInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl write callback; user is the body string that attempt sets as CURLOPT_WRITEDATA.
// Returning anything but size * count would make libcurl abort the transfer. The data has no
// terminating zero, hence the explicit length.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

std::string lower(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for the negative values that
    // bytes from 0x80 up have where char is signed.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The charset parameter of a Content-Type value, lower case; empty when it names none.
std::string charsetOf(const char* contentType) {
    if (!contentType)
        return {};
    // Lowering the whole value makes both the parameter name and the charset case-insensitive:
    // text/json; Charset="UTF-8" gives utf-8.
    const std::string ct = lower(contentType);
    size_t p = ct.find("charset=");
    if (p == std::string::npos)
        return {};
    p += 8;
    std::string cs;
    // A quoted name ends at the closing quote, an unquoted one at a semicolon, blank or tab;
    // without a terminator the rest of the value is taken.
    if (p < ct.size() && ct[p] == '"') {
        const size_t end = ct.find('"', p + 1);
        cs = ct.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
    } else {
        const size_t end = ct.find_first_of("; \t", p);
        cs = ct.substr(p, end == std::string::npos ? std::string::npos : end - p);
    }
    return cs;
}

// The body decoded from the reply's character set into UTF-8 (ISO-8859-1 when none is named).
std::string decodeBody(const std::string& body, const std::string& charset) {
    if (charset == "utf-8" || charset == "utf8") {
        return BYTES::to_utf8(
            std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    }
    if (charset.empty() || charset == "iso-8859-1" || charset == "latin1" ||
        charset == "iso8859-1") {
        // Each ISO-8859-1 byte is its own code point, so bytes from 0x80 up become two UTF-8
        // bytes: 0xE9 gives 0xC3 0xA9.
        std::string out;
        out.reserve(body.size() + body.size() / 4);
        for (unsigned char c : body) {
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return out;
    }
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw HttpGetError("Unsupported charset: " + charset);
    std::string out;
    // iconv wants a non-const input pointer and advances src and srcLeft itself, so it works on a
    // copy.
    std::string in = body;
    char* src = in.data();
    size_t srcLeft = in.size();
    char buf[4096];
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, static_cast<size_t>(dst - buf));
        // E2BIG only means buf is full: its content is already appended, and the next round goes
        // on from the advanced src. After other errors src stays at the offending byte, so the
        // loop must step over it or it would never end.
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            out.append("\xEF\xBF\xBD");  // malformed or cut-off input: skip one byte
            ++src;
            --srcLeft;
        }
    }
    iconv_close(cd);
    return out;
}

// Repeat marks a failure worth another try; Stop marks a final one that attempt has already
// logged.
enum class Outcome { Ok, Repeat, Stop };

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Runs one GET. result is written only on Ok, so after Repeat or Stop it keeps the absent value
// getResponse started with. HTTP and transfer failures are logged here and not thrown.
Outcome attempt(const std::string& url, const std::optional<std::string>& userAgent,
                const MyURIBuilder::Options& options, std::optional<std::string>& result) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        log2::Log::e(tag(), "An error occurred", HttpGetError("Unable to create the HTTP client"));
        return Outcome::Stop;
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto addHeader = [&headers](const std::string& h) {
        // On failure the append returns null and leaves the old list intact, so ownership moves
        // only on success. release comes first because the returned head is usually the same
        // pointer, and reset alone would free the list it is about to hold.
        curl_slist* next = curl_slist_append(headers.get(), h.c_str());
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
    };
    if (userAgent)
        addHeader("User-Agent: " + *userAgent);
    addHeader("Accept: text/json");

    std::string body;
    char errorText[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // Keeps libcurl from using signals for its time-outs, which would disturb a multi-threaded
    // process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The second option applies the same limit to redirect targets, so a reply cannot lead the GET
    // to another scheme.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 50L);
    // No proxy from the environment: a GET goes where its URL says.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // At least 1, because libcurl reads 0 as its own default time-out.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<int64_t>(1, options.connectTimeoutMillis)));
    // Read time-out: fewer than 1 byte per second over the whole period ends the transfer.
    const long stallSeconds =
        static_cast<long>(std::max<int64_t>(1, (options.readTimeoutMillis + 999) / 1000));
    // libcurl counts this period in whole seconds, so stallSeconds is rounded up: 30000 ms gives
    // 30 and 1500 ms gives 2. The minimum of 1 matters because 0 would switch the check off.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    if (!options.dnsOverHttpsUrl.empty())
        curl_easy_setopt(c, CURLOPT_DOH_URL, options.dnsOverHttpsUrl.c_str());

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // Only name resolution and TLS failures are repeated; a refused connection or a time-out
        // ends the request on the first try.
        switch (rc) {
            case CURLE_COULDNT_RESOLVE_HOST:
                log2::Log::d(tag(), "Unknown Host Exception");
                return Outcome::Repeat;
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_ISSUER_ERROR:
                log2::Log::d(tag(), "SSL Handshake Exception");
                return Outcome::Repeat;
            default: {
                // errorText stays empty when libcurl has no detail to give; the general text for
                // the code is used then.
                std::string msg = errorText[0] ? errorText : curl_easy_strerror(rc);
                log2::Log::e(tag(), "An error occurred", HttpGetError(msg));
                return Outcome::Stop;
            }
        }
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Redirects have been followed by now, so this is the status of the last reply. Error
    // statuses, 5xx included, are not retried.
    if (status < 200 || status > 299) {
        log2::Log::e(tag(), "An error occurred",
                     HttpGetError("Unexpected response status: " + std::to_string(status)));
        return Outcome::Stop;
    }
    if (status == 204 || status == 205) {  // replies that carry no body
        result.reset();
        return Outcome::Ok;
    }
    // The string belongs to the curl handle and must not be freed here. It stays null when the
    // reply has no Content-Type, which ends up as ISO-8859-1 in decodeBody.
    const char* contentType = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &contentType);
    try {
        result = decodeBody(body, charsetOf(contentType));
    } catch (const HttpGetError& ex) {
        log2::Log::e(tag(), "An error occurred", ex);
        return Outcome::Stop;
    }
    return Outcome::Ok;
}

// Explicit ranges rather than isalnum, so the result does not depend on the locale.
bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '*';
}

}  // namespace

std::string MyURIBuilder::urlencode(std::span<const uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Worst case: every byte becomes three characters, as 0xE9 becomes %E9.
    out.reserve(bytes.size() * 3);
    for (uint8_t b : bytes) {
        if (unreserved(b)) {
            out.push_back(static_cast<char>(b));
        } else if (b == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}

std::optional<std::string> MyURIBuilder::urlencode(const std::optional<std::string>& text) {
    // Absent stays absent, so addParameter can tell it from empty text: the first gives name=null,
    // the second name=.
    if (!text)
        return std::nullopt;
    return urlencode(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
}

MyURIBuilder MyURIBuilder::addParameter(std::string_view name,
                                        const std::optional<std::string>& value, bool raw) const {
    const std::optional<std::string> encoded = raw ? value : urlencode(value);
    // Starting from /p, adding a with "b c" gives /p?a=b+c, and the next parameter is joined with
    // &. The name is appended as it stands, so callers must pass one that needs no encoding. The
    // user agent is not carried over and has to be set after the last parameter.
    MyURIBuilder next(URI + (URI.find('?') != std::string::npos ? "&" : "?") + std::string(name) +
                      "=" + encoded.value_or("null"));
    next.options = options;
    return next;
}

MyURIBuilder MyURIBuilder::addParameter(std::string_view name,
                                        std::span<const uint8_t> value) const {
    // Passed as raw because it is encoded already; a second pass would turn %E9 into %25E9.
    return addParameter(name, urlencode(value), true);
}

std::optional<std::string> MyURIBuilder::getResponse() const {
    ensureCurlInit();
    std::optional<std::string> result;
    int32_t attemptsLeft = std::max<int32_t>(1, options.attempts);
    while (true) {
        // Counted before the try, so attempts = 3 means three GETs and at most two pauses; values
        // below 1 still give one GET.
        --attemptsLeft;
        const Outcome outcome = attempt(URI, userAgent, options, result);
        if (outcome != Outcome::Repeat || attemptsLeft < 1)
            break;
        log2::Log::d(tag(), "   retrying");
        if (options.retryWaitMillis > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.retryWaitMillis));
    }
    return result;
}

std::unordered_map<std::string, std::string> MyURIBuilder::getJSON() const {
    std::unordered_map<std::string, std::string> map;
    const std::optional<std::string> text = getResponse();
    if (!text)
        return map;
    // A 200 reply with an empty body is present but empty text, so it gets here and parse throws;
    // only an absent reply gives the empty map.
    const nlohmann::json doc = nlohmann::json::parse(*text);
    if (!doc.is_object())
        throw nlohmann::json::type_error::create(302, "A JSON object text must begin with '{'",
                                                 &doc);
    // For example {"a":"x","b":1,"c":[1,2]} gives x, 1 and [1,2] as texts.
    for (const auto& [key, value] : doc.items())
        map.emplace(key, value.is_string() ? value.get<std::string>() : value.dump());
    return map;
}

}  // namespace norvane::utils
