#pragma once

// Test support: the loopback platform as a child process (the built norvane-devplatform with
// --port 0 in a temporary directory) or in process, and its client settings from client.env.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

#include "support/TempDir.h"

extern char** environ;

namespace norvane::testsupport {

// The whole text of a file; empty when it cannot be read.
inline std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
inline std::map<std::string, std::string> readClientEnv(const std::filesystem::path& dir) {
    std::ifstream in(dir / devplatform::DevPlatform::kClientEnvFile);
    if (!in)
        throw std::runtime_error("no client.env in " + dir.string());
    std::map<std::string, std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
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
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string program = devPlatformProgram();
        const std::string dirArg = dir_.string();
        const std::string portArg = std::to_string(port);
        std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--dir"),
                                   const_cast<char*>(dirArg.c_str()),  const_cast<char*>("--port"),
                                   const_cast<char*>(portArg.c_str()), nullptr};
        const int rc =
            ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            pid_ = -1;
            throw std::runtime_error("cannot start " + program);
        }
        stdout_ = out[0];
        const std::string line = readLine(60000);
        const std::string prefix = "listening on ";
        if (line.rfind(prefix, 0) != 0) {
            stop();
            throw std::runtime_error("norvane-devplatform did not start: '" + line + "'");
        }
        port_ = std::stoi(line.substr(prefix.size()));
        env_ = readClientEnv(dir_);
    }

    ~DevPlatformProcess() {
        if (pid_ > 0)
            stop();
        if (stdout_ >= 0)
            ::close(stdout_);
    }
    DevPlatformProcess(const DevPlatformProcess&) = delete;
    DevPlatformProcess& operator=(const DevPlatformProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& dir() const { return dir_; }
    const std::map<std::string, std::string>& env() const { return env_; }

    // Sends sig and waits for the child; returns its wait status.
    int stop(int sig = SIGTERM) {
        if (pid_ <= 0)
            return status_;
        ::kill(pid_, sig);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status_;
    }

private:
    std::string readLine(int timeoutMs) {
        std::string line;
        char c = 0;
        for (;;) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return line;
            const ssize_t n = ::read(stdout_, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || c == '\n')
                return line;
            line.push_back(c);
        }
    }

    std::unique_ptr<TempDir> temp_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int stdout_ = -1;
    int status_ = 0;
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
