/*
 * Starts a real HTTP server on the loopback address and posts bodies to it, to pin down what
 * outcome, error text, files and fields an upload ends in. One handler serves the whole suite and
 * flattens its findings into a single text line joined with '|', so a test compares strings and
 * needs no access to the server's objects. File contents appear in that line as a length and the
 * start of their SHA-256. The same handler also has a login page and a page that names the user,
 * through which the last test follows a session while its id changes.
 */
#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/fwSecurity.h"
#include "commons/fw/httpcontainer/fwHttpServer.h"
#include "commons/fw/multipart/qvFileUploadHandler.h"
#include "commons/qorvelSettings.h"
#include "support/Settings.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <random>

namespace {

using namespace qorvel::fw;
using namespace qorvel::fw::httpcontainer;
using namespace qorvel::fw::multipart;

// Initialized with the program's other statics, so the settings stand before gtest runs a test;
// the bool is there just to have something to initialize.
const bool kSettingsWithoutFile = [] {
    norvane::testsupport::freshSettings();
    return true;
}();

std::string sha256Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // EVP_Digest stores the digest's real length in len, 32 bytes for SHA-256, so the loop gives
    // 64 digits and ignores the rest of the buffer.
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 15]);
    }
    return out;
}

// "/upload?max=N": the outcome, the error text, the files and the fields.
// "/login": logs an S-user in; "/whoami": the S-user's name and a session value.
void handler(fwHttpRequest& req, fwHttpResponse& res) {
    fwBrowserLink link(&req, &res, false, "upload");
    if (req.getPath() == "/login") {
        // Stored before the login, so that the test can see whether the value outlives the change
        // of session id.
        link.setSessionAttribute("kept", std::string("yes"));
        fwSecurity::setSUserLoggedInStatus(link, std::vector<int32_t>{1}, 7, "sam");
        return;
    }
    if (req.getPath() == "/whoami") {
        // An empty std::any means the session has no such value and prints as "-". The cast needs
        // exactly std::string, the type that "/login" stores.
        std::any kept = link.getSessionAttribute("kept");
        link.print(fwSecurity::getCurrentSUserName(&link) + "|" +
                   (kept.has_value() ? std::any_cast<std::string>(kept) : std::string("-")));
        return;
    }
    auto max = req.getParameterValues("max");
    qvFileUploadFilePartHolder files;
    if (req.getParameterValues("keep"))
        files.add({"earlier", "e.txt", "e.txt", {'e'}, "text/plain"});
    qvFileUploadParamPartHolder params;
    qorvel::commons::ByRefString error;
    // The handler adds to the holders passed in and reports through both the returned outcome and
    // error. Without "max" the limit is 1 << 20, or 1048576 bytes; with "noparams" it gets no
    // place to put fields.
    const auto& result = qvFileUploadHandler::handleUploadOnExit(
        link, max ? std::stoi(max->front()) : 1 << 20, files,
        req.getParameterValues("noparams") ? nullptr : &params, error);
    std::string out = std::string(result.toString()) + "|" + error.value.value_or("") + "|";
    for (int32_t i = 0; i < files.size(); ++i) {
        const auto& f = files.get(i);
        std::string content(f.gFileContent.begin(), f.gFileContent.end());
        // Sixteen hex digits are the first 8 bytes of the digest, enough to notice changed content
        // while the line stays readable.
        out += f.gFormElementName + ":" + f.gFileName.value_or("") + ":" + f.gFileContentType +
               ":" + std::to_string(content.size()) + ":" + sha256Hex(content).substr(0, 16) + ";";
    }
    out += "|";
    for (int32_t i = 0; i < params.size(); ++i) {
        const auto& p = params.get(i);
        out += p.gFormElementName + "=" + std::string(p.gValue.begin(), p.gValue.end()) + ";";
    }
    link.print(out);
}

class Upload : public ::testing::Test {
protected:
    void SetUp() override {
        fwHttpServerOptions o;
        // 16 << 20 is 16777216 bytes. The server's own cap has to stay above the 5 MiB body sent
        // below, or the server's limit would decide the result instead of the page's.
        o.maxBodyBytes = 16 << 20;
        o.threads = 2;
        server = std::make_unique<fwHttpServer>(o, handler);
        port = server->start();
        // A fatal failure here makes gtest skip the test body, so no request goes out to an
        // invalid port.
        ASSERT_GT(port, 0);
    }
    void TearDown() override { server->stop(); }
    // The client keeps no cookies between requests; the session test therefore passes the Cookie
    // header by hand.
    httplib::Client client() { return httplib::Client("127.0.0.1", port); }

    std::unique_ptr<fwHttpServer> server;
    int port = -1;
};

TEST_F(Upload, FilesAndFieldsInOrder) {
    auto c = client();
    httplib::MultipartFormDataItems items{
        {"title", "My <title>", "", ""},
        {"f1", "hello", "../../etc/passwd", "text/plain"},
        {"f2", "", "", "application/octet-stream"},  // a file input without a file
    };
    auto r = c.Post("/upload", items);
    ASSERT_TRUE(r);
    // The file name comes through exactly as sent, directories included, and f2 leaves no entry.
    // The error text is filled even for this good outcome, so success must be read from the
    // outcome.
    EXPECT_EQ(r->body,
              "Ok_FilesPresent|No files or parts were specified|f1:../../etc/passwd:"
              "text/plain:5:" +
                  sha256Hex("hello").substr(0, 16) + ";|title=My <title>;");

    httplib::MultipartFormDataItems empty{{"a", "", "", "application/octet-stream"},
                                          {"field", "v", "", ""}};
    r = c.Post("/upload", empty);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "FilesNotSpecified|No files were specified||field=v;");
    r = c.Post("/upload?noparams=1", items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.substr(0, 16), "Ok_FilesPresent|");
    // Nothing follows the last '|', although the request carried a title: without a holder the
    // fields are dropped and the files still arrive.
    EXPECT_EQ(r->body.substr(r->body.size() - 1), "|");
    // Parts already in the holder stay, and count as files present.
    r = c.Post("/upload?keep=1", empty);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body,
              "Ok_FilesPresent|No files or parts were specified|earlier:e.txt:text/plain:1:" +
                  sha256Hex("e").substr(0, 16) + ";|field=v;");
}

TEST_F(Upload, TooLargeAndNotMultipart) {
    auto c = client();
    httplib::MultipartFormDataItems items{{"f", std::string(2000, 'x'), "big.bin", "a/b"}};
    auto r = c.Post("/upload?max=1000", items);
    ASSERT_TRUE(r);
    // The two empty sections at the end show that the 2000-byte file, over the limit of 1000,
    // leaves neither files nor fields behind.
    EXPECT_EQ(r->body,
              "CommunicationErrorOrTooLarge|The uploaded file was either larger than the limit, "
              "or the upload was interrupted.||");
    r = c.Post("/upload", "a=b", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.substr(0, 29), "CommunicationErrorOrTooLarge|");
}

std::string multipartBody(const std::string& boundary, int emptyParts, const std::string& file) {
    std::string body;
    // Imitates file inputs left empty, named e0, e1 and so on: an empty file name and no content
    // between the blank line and the next boundary.
    for (int i = 0; i < emptyParts; ++i)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"e" +
                std::to_string(i) +
                "\"; filename=\"\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n";
    if (!file.empty())
        body += "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"big\"; filename=\"big.bin\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" +
                file + "\r\n";
    // The closing delimiter has two more dashes after the boundary; without them a parser would go
    // on waiting for another part.
    return body + "--" + boundary + "--\r\n";
}

TEST_F(Upload, ChunkedFiveMegabytesKeepTheirDigest) {
    std::string file(5 << 20, '\0');
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (auto& ch : file)
        ch = static_cast<char>(rng());
    const std::string boundary = "qvBoundary7MA4YWxkTrZu0gW";
    const std::string body = multipartBody(boundary, 0, file);
    auto c = client();
    // A content provider without a length makes the client send chunks. It is called again with
    // the number of bytes sent so far until it calls done().
    auto r = c.Post(
        "/upload?max=8388608",
        [&](size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            // The last piece is shorter than 65536 when the rest is; reading a full piece there
            // would run past the end of body.
            const size_t n = std::min<size_t>(65536, body.size() - offset);
            sink.write(body.data() + offset, n);
            return true;
        },
        "multipart/form-data; boundary=" + boundary);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body,
              "Ok_FilesPresent|No files or parts were specified|big:big.bin:"
              "application/octet-stream:5242880:" +
                  sha256Hex(file).substr(0, 16) + ";|");
    // Over the page's limit also when chunked (no length declared).
    r = c.Post(
        "/upload?max=1000000",
        [&](size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            sink.write(body.data() + offset, std::min<size_t>(65536, body.size() - offset));
            return true;
        },
        "multipart/form-data; boundary=" + boundary);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.substr(0, 29), "CommunicationErrorOrTooLarge|");
}

TEST_F(Upload, HundredEmptyPartsUnderAHundredMegabyteLimit) {
    const std::string boundary = "qvBoundaryEmpty";
    auto c = client();
    // The limit here is 100 MiB and there are 100 parts, so code that reserved the limit for each
    // part would ask for about 10 GB.
    auto r = c.Post("/upload?max=104857600", multipartBody(boundary, 100, ""),
                    ("multipart/form-data; boundary=" + boundary).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "FilesNotSpecified|No files were specified||");
}

TEST_F(Upload, LoginGivesTheSessionANewId) {
    auto c = client();
    auto first = c.Get("/whoami");
    ASSERT_TRUE(first);
    std::string before = first->get_header_value("Set-Cookie");
    // Keeps the name=value pair in front of the first ';', since the attributes after it are not
    // sent back in a Cookie header.
    before = before.substr(0, before.find(';'));
    auto login = c.Get("/login", {{"Cookie", before}});
    ASSERT_TRUE(login);
    std::string after = login->get_header_value("Set-Cookie");
    after = after.substr(0, after.find(';'));
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after, before);
    auto mine = c.Get("/whoami", {{"Cookie", after}});
    ASSERT_TRUE(mine);
    // The new id carries both the user's name and the value stored before the login.
    EXPECT_EQ(mine->body, "sam|yes");
    auto old = c.Get("/whoami", {{"Cookie", before}});
    ASSERT_TRUE(old);
    // An empty name and "-" show that the old id no longer leads to the user or to the stored
    // value.
    EXPECT_EQ(old->body, "|-");
}

}  // namespace
