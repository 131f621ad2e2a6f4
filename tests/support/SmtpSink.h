// Test helper: a real SMTP sink on a free loopback port, stopped at the end of the test.
// Postfix's smtp-sink writes one file per mail into a temporary directory (extra options give
// refusals, disconnects and stalls); Python's aiosmtpd prints each mail on its output.
#pragma once

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace norvane::testsupport {

using norvane::testsupport::freeLoopbackPort;

class SmtpSink {
public:
    enum class Kind { PostfixSink, Aiosmtpd };

    // extra: further smtp-sink options (e.g. {"-f", "RCPT"}).
    explicit SmtpSink(std::vector<std::string> extra = {}, Kind kind = Kind::PostfixSink)
        : kind_(kind) {
        ::chmod(dir_.path().c_str(), 0777);  // smtp-sink writes as "nobody" when run as root
        for (int attempt = 0; attempt < 5 && !child_; ++attempt)
            start(extra);
    }
    ~SmtpSink() { stop(); }
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    int port() const { return port_; }
    bool running() const { return child_ != nullptr; }
    void stop() {
        if (child_) {
            child_->signal(SIGTERM);
            child_->waitExit(20'000);
            printed_ = child_->output();
            child_.reset();  // kills a sink that did not end
        }
    }

    // The stored mails (smtp-sink), oldest first.
    std::vector<std::string> mails() const {
        std::vector<std::pair<std::filesystem::file_time_type, std::string>> files;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "mail"))
            files.emplace_back(e.last_write_time(), e.path().string());
        std::sort(files.begin(), files.end());
        std::vector<std::string> out;
        for (const auto& f : files) {
            std::string text = norvane::testsupport::readFile(f.second);
            if (isWhole(text))
                out.push_back(std::move(text));
        }
        return out;
    }
    // Waits until at least n mails are stored (a file is complete once its session ended).
    std::vector<std::string> waitForMails(size_t n, int seconds = 20) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            auto m = mails();
            if (m.size() >= n || std::chrono::steady_clock::now() > end)
                return m;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Waits until n mails not taken before are stored whole and takes them. Order between
    // mails stored within a few milliseconds is not known (file times are coarse): take them
    // one by one where the order matters.
    std::vector<std::string> takeNewMails(size_t n, int seconds = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            std::vector<std::pair<std::filesystem::path, std::string>> fresh;
            for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "mail")) {
                if (std::find(taken_.begin(), taken_.end(), e.path()) != taken_.end())
                    continue;
                std::string text = norvane::testsupport::readFile(e.path());
                if (isWhole(text))
                    fresh.emplace_back(e.path(), std::move(text));
            }
            if (fresh.size() >= n || std::chrono::steady_clock::now() > end) {
                std::vector<std::string> out;
                for (auto& [path, text] : fresh) {
                    taken_.push_back(path);
                    out.push_back(std::move(text));
                }
                return out;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Everything the aiosmtpd sink printed (output and errors).
    std::string printed() const { return child_ ? child_->output() : printed_; }

    // The message part of a stored mail: what follows smtp-sink's own X- and Received lines,
    // without the empty line smtp-sink adds at the end of its file.
    static std::string messageOf(const std::string& stored) {
        const size_t p = stored.find("\nDate: ");
        std::string m = p == std::string::npos ? stored : stored.substr(p + 1);
        if (m.size() >= 2 && m.compare(m.size() - 2, 2, "\n\n") == 0)
            m.pop_back();
        return m;
    }

private:
    // smtp-sink creates the file when the transaction begins and ends it with an empty line
    // once the message is complete.
    static bool isWhole(const std::string& text) {
        return text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0;
    }

    void start(const std::vector<std::string>& extra) {
        port_ = freeLoopbackPort();
        const std::string listen = "127.0.0.1:" + std::to_string(port_);
        std::filesystem::create_directories(dir_.path() / "mail");
        ::chmod((dir_.path() / "mail").c_str(), 0777);
        std::vector<std::string> args;
        if (kind_ == Kind::PostfixSink) {
            args = {"/usr/sbin/smtp-sink", "-d", (dir_.path() / "mail").string() + "/%H%M%S."};
            if (::geteuid() == 0) {  // smtp-sink refuses to run as root without a user
                args.push_back("-u");
                args.push_back("nobody");
            }
            args.insert(args.end(), extra.begin(), extra.end());
            args.push_back(listen);
            args.push_back("16");
        } else {
            args = {"/usr/bin/python3", "-u", "-m", "aiosmtpd", "-n", "-l", listen};
        }
        const std::string program = args.front();
        args.erase(args.begin());
        std::unique_ptr<norvane::testsupport::ChildProcess> child;
        try {
            child = std::make_unique<norvane::testsupport::ChildProcess>(
                norvane::testsupport::ChildCommand{
                    .program = program,
                    .args = std::move(args),
                    .inheritEnvironment = true,
                    .stderrTo = norvane::testsupport::ChildStderr::ToStdout});
        } catch (const std::runtime_error&) {
            return;  // not started: the sink stays not running
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (!child->running())
                return;  // the port was taken meanwhile: try another
            if (norvane::testsupport::loopbackPortAccepts(port_)) {
                child_ = std::move(child);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    Kind kind_;
    TempDir dir_;
    std::vector<std::filesystem::path> taken_;
    int port_ = 0;
    std::unique_ptr<norvane::testsupport::ChildProcess> child_;
    std::string printed_;  // what a stopped sink printed
};

}  // namespace norvane::testsupport
