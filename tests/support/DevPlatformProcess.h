#pragma once

// Test support: the loopback platform as a child process (the built norvane-devplatform with
// --port 0 in a temporary directory) or in process, and its client settings from client.env.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "DevPlatform.h"

#include "support/ChildProcess.h"
#include "support/EnvFile.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace norvane::testsupport {

// The whole text of a file; empty when it cannot be read.
// The records of one of the platform's JSON-lines files (DevPlatform::kInboxFile,
// kRejectedFile, kAcksFile); none when the file is missing. A last line not yet whole is left out.
inline std::vector<nlohmann::json> readJsonLines(const std::filesystem::path& file) {
    std::vector<nlohmann::json> out;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof())
            break;  // no newline yet
        out.push_back(nlohmann::json::parse(line, nullptr, false));
        if (out.back().is_discarded()) {
            out.pop_back();
            break;
        }
    }
    return out;
}

// Waits (polling) until the file holds at least n records and returns them; returns what there
// is once limit has passed.
inline std::vector<nlohmann::json> waitForJsonLines(
    const std::filesystem::path& file, size_t n,
    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto lines = readJsonLines(file);
        if (lines.size() >= n || std::chrono::steady_clock::now() >= end)
            return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The platform's client settings: NORVANE_CA_FILE, NORVANE_SERVER_NAME, NORVANE_CERTIFIER_KEY.
inline EnvValues readClientEnv(const std::filesystem::path& dir) {
    auto env = readEnvFile(dir / devplatform::DevPlatform::kClientEnvFile);
    if (!env)
        throw std::runtime_error("no client.env in " + dir.string());
    return *env;
}

// Puts the platform's client settings into this process's environment (for clients started
// in process, or children that inherit it).
inline void setClientEnvironment(const std::map<std::string, std::string>& env) {
    for (const auto& [name, value] : env)
        ::setenv(name.c_str(), value.c_str(), 1);
}

using TempDir = testsupport::TempDir;

// The build tree's norvane-devplatform.
inline std::string devPlatformProgram() {
    const char* env = std::getenv("NV_BINARY_DIR");
    std::string root = env != nullptr && *env != '\0' ? env : "";
#ifdef NV_BINARY_DIR
    if (root.empty())
        root = NV_BINARY_DIR;
#endif
    return root + "/norvane-devplatform";
}

// norvane-devplatform --dir DIR --port PORT as a child. The constructor returns once the child
// has printed "listening on PORT" (std::runtime_error when it ends or stays silent first).
class DevPlatformProcess {
public:
    // dir: the data directory; a fresh temporary one when empty. port: 0 picks a free one; a
    // fixed port (4433, the client's port with --serveraddr) needs a CTest RESOURCE_LOCK.
    explicit DevPlatformProcess(std::filesystem::path dir = {}, int port = 0) {
        if (dir.empty()) {
            temp_ = std::make_unique<TempDir>();
            dir = temp_->path() / "platform";
        }
        dir_ = dir;
        child_ = std::make_unique<ChildProcess>(
            ChildCommand{.program = devPlatformProgram(),
                         .args = {"--dir", dir_.string(), "--port", std::to_string(port)},
                         .inheritEnvironment = true,
                         .stderrTo = ChildStderr::Inherit});
        const auto firstLine = [](const std::string& out) { return out.find('\n') != out.npos; };
        child_->waitForOutput(
            [&](const std::string& out) { return firstLine(out) || !child_->running(); }, 60000);
        const std::string out = child_->output();
        const std::string line = out.substr(0, out.find('\n'));
        const std::string prefix = "listening on ";
        if (!firstLine(out) || line.rfind(prefix, 0) != 0) {
            stop();
            throw std::runtime_error("norvane-devplatform did not start: '" + line + "'");
        }
        port_ = std::stoi(line.substr(prefix.size()));
        env_ = readClientEnv(dir_);
    }

    ~DevPlatformProcess() { stop(); }
    DevPlatformProcess(const DevPlatformProcess&) = delete;
    DevPlatformProcess& operator=(const DevPlatformProcess&) = delete;

    int port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_; }
    const std::map<std::string, std::string>& env() const { return env_; }

    // Sends sig and waits for the child (killed when it has not ended within 30 s); returns its
    // exit status, -1 when it did not exit normally.
    int stop(int sig = SIGTERM) {
        if (child_->running()) {
            child_->signal(sig);
            if (child_->waitExit(30000) == -1)
                child_->stop();
        }
        return child_->exitStatus();
    }

private:
    std::unique_ptr<TempDir> temp_;
    std::filesystem::path dir_;
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
    std::map<std::string, std::string> env_;
};

// The platform in this process, on port 0 in a fresh temporary directory (or the given one).
class InProcessPlatform {
public:
    explicit InProcessPlatform(std::filesystem::path dir = {},
                               devplatform::DevPlatform::Limits limits = {})
        : platform_(limits) {
        if (dir.empty()) {
            temp_ = std::make_unique<TempDir>();
            dir = temp_->path() / "platform";
        }
        dir_ = dir;
        port_ = platform_.start(dir_, 0);
        env_ = readClientEnv(dir_);
    }
    ~InProcessPlatform() { platform_.stop(); }

    devplatform::DevPlatform& platform() { return platform_; }
    int port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_; }
    const std::map<std::string, std::string>& env() const { return env_; }
    // Restarts on the same directory (a new port).
    void restart() {
        platform_.stop();
        port_ = platform_.start(dir_, 0);
        env_ = readClientEnv(dir_);
    }

private:
    std::unique_ptr<TempDir> temp_;
    devplatform::DevPlatform platform_;
    std::filesystem::path dir_;
    int port_ = 0;
    std::map<std::string, std::string> env_;
};

}  // namespace norvane::testsupport
