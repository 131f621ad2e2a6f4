/*
 * Turns a qvMailMessage into one libcurl SMTP upload. send checks the port and host and builds the
 * text first, so bad input throws before a libcurl handle exists. The recipients become a string
 * list, and libcurl pulls the text through readChunk, which keeps its place in an Upload. The
 * text, the list, the Upload and the error buffer are locals that libcurl reaches by pointer, so
 * they have to outlive curl_easy_perform.
 */
#include "commons/emailhandler/qvSmtpTransport.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace qorvel::emailhandler {

namespace {

void globalInit() {
    // curl_global_init has to run before the handles are made; call_once makes concurrent first
    // sends wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Host names and IPv4/IPv6 literals only: nothing that could change the URL given to libcurl.
std::string hostForUrl(const std::string& host) {
    if (host.empty())
        throw qvMailException("No SMTP server host given");
    bool colon = false;
    for (unsigned char c : host) {
        if (c == ':')
            colon = true;
        else if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_'))
            throw qvMailException("Invalid SMTP server host \"" + host + "\"");
    }
    return colon ? "[" + host + "]" : host;
}

struct Upload {
    const std::string* data;
    size_t offset = 0;
};

size_t readChunk(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    // Once the whole text is handed over n is 0, which libcurl takes as the end of the data.
    const size_t n = std::min(size * count, up->data->size() - up->offset);
    std::memcpy(buffer, up->data->data() + up->offset, n);
    up->offset += n;
    return n;
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

void qvSmtpTransport::send(const qvSmtpSettings& settings, const qvMailMessage& message) {
    if (settings.port < 1 || settings.port > 65535)
        throw qvMailException("Invalid SMTP port " + std::to_string(settings.port));
    const std::string url =
        "smtp://" + hostForUrl(settings.host) + ":" + std::to_string(settings.port);
    const std::string text = message.build();
    globalInit();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl)
        throw qvMailException("Cannot start the SMTP client");
    curl_slist* rcpt = nullptr;
    for (const qvMailAddress& a : message.getTo()) {
        // On failure curl_slist_append returns null and leaves the old list as it was, so that
        // list is freed here by hand; rcptList owns it only after the loop.
        curl_slist* next = curl_slist_append(rcpt, ("<" + a.addrSpec + ">").c_str());
        if (!next) {
            curl_slist_free_all(rcpt);
            throw qvMailException("Out of memory for the recipients");
        }
        rcpt = next;
    }
    std::unique_ptr<curl_slist, CurlFree> rcptList(rcpt);
    const std::string from = "<" + message.getFrom().addrSpec + ">";
    Upload upload{&text};
    char errorText[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    // Keeps libcurl from using signals for its time-outs, which do not suit a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.transferTimeoutMs));
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcptList.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readChunk);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        long reply = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
        // errorText can stay empty on a failure; the general text for the result code is used
        // then.
        std::string why = errorText[0] ? errorText : curl_easy_strerror(rc);
        if (reply > 0)
            why += " (SMTP reply " + std::to_string(reply) + ")";
        throw qvMailException("Sending mail to " + settings.host + ":" +
                              std::to_string(settings.port) + " failed: " + why);
    }
}

}  // namespace qorvel::emailhandler
