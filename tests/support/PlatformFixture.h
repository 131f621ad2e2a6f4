// The loopback platform for end-to-end runs of the client: started in a temporary directory on
// 127.0.0.1, with two simulated handsets, plus the helpers to run norvane against it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DevPlatform.h"
#include "support/ChildRun.h"
#include "support/EnvFile.h"

namespace norvane::testsupport {

inline const char* kHandset1 = "15550100001";
inline const char* kHandset2 = "15550100002";

inline std::string norvaneProgram() {
    if (const char* dir = std::getenv("NV_BINARY_DIR"))
        return std::string(dir) + "/norvane";
    return std::string(NV_BINARY_DIR) + "/norvane";
}

// Waits (bounded) for a file to appear with content; nullopt when it did not.
inline std::optional<std::string> waitForFile(const std::filesystem::path& path,
                                              int maxMs = 20000) {
    for (int waited = 0; waited < maxMs; waited += 10) {
        std::error_code ec;
        if (std::filesystem::file_size(path, ec) > 0 && !ec)
            return readFile(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

inline void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

class PlatformFixture {
public:
    // port 4433: the port the client's serveraddr points at. answer, when given, replaces the
    // platform's answers to certificate requests by phone number; afterWelcome, when given, is
    // written to every client right after its welcome; prepare, when given, sets the platform's
    // other test hooks (or more handsets in its directory) before it starts.
    using Prepare =
        std::function<void(devplatform::DevPlatform&, const std::filesystem::path& dir)>;
    explicit PlatformFixture(int port = 4433,
                             devplatform::DevPlatform::CertificateAnswer answer = {},
                             std::vector<uint8_t> afterWelcome = {}, const Prepare& prepare = {}) {
        writeFile(platformDir() / "handsets.txt", std::string(kHandset1) + "\n" + kHandset2 + "\n");
        if (answer)
            gPlatform.answerCertificateRequestsWith(std::move(answer));
        gPlatform.sendAfterWelcome(std::move(afterWelcome));
        if (prepare)
            prepare(gPlatform, platformDir());
        gPlatform.start(platformDir(), port);
        gEnv = testsupport::readEnvFile(platformDir() / devplatform::DevPlatform::kClientEnvFile)
                   .value_or(testsupport::EnvValues{});
        gEnv["HOME"] = (gRoot.path() / "home").string();
        std::filesystem::create_directories(gRoot.path() / "home");
        writeFile(logoFile(), std::string("\x89PNG\r\n\x1a\n logo", 13));
    }
    ~PlatformFixture() { gPlatform.stop(); }

    std::filesystem::path platformDir() const { return gRoot.path() / "platform"; }
    std::filesystem::path home() const { return gRoot.path() / "home"; }
    std::filesystem::path logoFile() const { return gRoot.path() / "logo.png"; }
    std::filesystem::path codeFile(const std::string& email) const {
        return platformDir() / "codes" / email;
    }
    std::filesystem::path defaultIdentityFile() const {
        return home() / ".config" / "norvane" / "orbclient" / "identity.db";
    }
    const std::map<std::string, std::string>& env() const { return gEnv; }
    void stop() { gPlatform.stop(); }
    const devplatform::DevPlatform& platform() const { return gPlatform; }

    ChildResult norvane(const std::vector<std::string>& args,
                        const std::function<void(int)>& feed = {}) const {
        return runChild(norvaneProgram(), args, gEnv, feed);
    }

    // A sign-up whose code is read from the mail drop once it appears; transform may change it.
    ChildResult signup(const std::string& email, const std::vector<std::string>& extra = {},
                       const std::function<std::string(std::string)>& transform = {}) const {
        std::error_code ec;
        std::filesystem::remove(codeFile(email), ec);
        std::vector<std::string> args = {"--signup",   "--sendername",      "Ops Team",
                                         "--logofile", logoFile().string(), "--emailaddr",
                                         email,        "--serveraddr",      "127.0.0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        return norvane(args, [&, email](int fd) {
            // The code is written only once the sign-up request has arrived.
            if (auto code = waitForFile(codeFile(email)))
                writeAll(fd, transform ? transform(*code) : *code);
        });
    }

    ChildResult send(const std::vector<std::string>& dests,
                     const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"--sendmsg",  "--content",    "Disk full on db1",
                                         "--division", "Ops",          "--category",
                                         "alert",      "--serveraddr", "127.0.0.1"};
        for (const auto& d : dests) {
            args.push_back("--dest");
            args.push_back(d);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return norvane(args);
    }

private:
    TempDir gRoot;
    devplatform::DevPlatform gPlatform;
    std::map<std::string, std::string> gEnv;
};

}  // namespace norvane::testsupport
