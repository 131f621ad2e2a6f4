// Shared test helper: a program run as a child process. Its standard output (and error, unless
// inherited or merged) is collected by a thread of its own while it runs; standard input is
// /dev/null, or a pipe fed on a thread of its own. The object owns the child: a child still
// running when the object goes is killed. One thread uses an object; any number may exist.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace norvane::testsupport {

enum class ChildStderr { Capture, ToStdout, Inherit };

// Every member has an initializer: a designated initializer may leave any of them out without a
// warning.
// The command a child process runs: program, arguments, environment, directory and streams.
struct ChildCommand {
    std::string program{};            // a path, or a name looked up in the test's PATH
    std::vector<std::string> args{};  // after the program's own name
    std::vector<std::string> env{};   // "NAME=value" entries
    // With: the test's own environment, where env replaces and adds entries; without: env is the
    // child's whole environment.
    bool inheritEnvironment = false;
    std::string workingDir{};  // empty: the test's
    // Standard input: the text, or what feedStdin writes to the descriptor (closed after it
    // returns); neither: /dev/null.
    std::optional<std::string> stdinText{};
    std::function<void(int fd)> feedStdin{};
    ChildStderr stderrTo = ChildStderr::Capture;
};

// Writes the whole text to the descriptor (a child's standard input, a pipe); stops early when
// the reader has gone.
void writeAllTo(int fd, const std::string& text);

// The environment entries of a name-to-value map.
[[nodiscard]] std::vector<std::string> envEntries(const std::map<std::string, std::string>& env);

class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(ChildCommand command);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // What the child wrote so far.
    [[nodiscard]] std::string output() const;
    [[nodiscard]] std::string errors() const;
    // Waits at most timeoutMs until done(output()) holds; false when it does not.
    bool waitForOutput(const std::function<bool(const std::string&)>& done, int timeoutMs);
    // Waits at most timeoutMs for the exit: the exit code, 128 + the signal that ended it, or -1
    // while it still runs. Once it has exited, the whole output has been collected.
    int waitExit(int timeoutMs);
    [[nodiscard]] bool running();
    void signal(int sig);
    // Kills a child still running and waits for it.
    void stop();

    // After the exit: the exit status (-1 when it did not exit normally) and the signal that
    // ended it (0 when none).
    [[nodiscard]] int exitStatus() const { return exitStatus_; }
    [[nodiscard]] int termSignal() const { return termSignal_; }
    // After the exit: the peak resident set of the child (and of children it waited for), KiB.
    [[nodiscard]] long peakRssKb() const { return peakRssKb_; }

private:
    void collect(int outFd, int errFd);
    void reaped(int wstatus, const rusage& usage);

    pid_t pid_ = -1;
    int exitStatus_ = -1;
    int termSignal_ = 0;
    long peakRssKb_ = 0;
    std::thread reader_;
    std::thread feeder_;
    mutable std::mutex lock_;
    std::string out_;
    std::string err_;
};

struct ChildResult {
    std::string out;
    std::string err;
    int status = -1;     // exit status, or -1 when the child did not exit normally
    int termSignal = 0;  // the signal that ended it, if any
    bool timedOut = false;
    long peakRssKb = 0;  // the child's peak resident set in KiB
};

// Runs the program to its end; one still running after timeoutMs is killed (SIGKILL).
[[nodiscard]] ChildResult runChild(ChildCommand command, int timeoutMs = 120000);

}  // namespace norvane::testsupport
