/*
 * Starts a program with posix_spawnp and connects its standard streams to pipes. A reader thread
 * gathers the output under a lock and, when there is input, a feeder thread writes it, so neither
 * side can block the other on a full pipe. The exit is noticed only when the owner waits, asks
 * whether the child runs, or stops it; reaping then records the result and joins both threads.
 * pid_ is positive exactly while a started child has not been reaped, and signalling and waiting
 * depend on that.
 */
#include "support/ChildProcess.h"

#include "commons/qvWriteAll.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <stdexcept>

extern char** environ;

namespace norvane::testsupport {

void writeAllTo(int fd, const std::string& text) {
    // A failure means the child stopped reading: what it read is what the test checks.
    (void)qorvel::commons::writeAll(fd, text.data(), text.size());
}

namespace {

// The pointers lead into the strings themselves, so the vector must outlive them and stay
// unchanged. The closing null is what exec uses to find the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

void closeAll(std::initializer_list<int> fds) {
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

}  // namespace

std::vector<std::string> envEntries(const std::map<std::string, std::string>& env) {
    std::vector<std::string> out;
    for (const auto& [name, value] : env)
        out.push_back(name + "=" + value);
    return out;
}

ChildProcess::ChildProcess(ChildCommand command) {
    // Close-on-exec everywhere: a child started meanwhile by another thread must not keep
    // these pipes open (the reader would never see their end).
    int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
    const bool capturesErr = command.stderrTo == ChildStderr::Capture;
    const bool feeds = command.stdinText.has_value() || static_cast<bool>(command.feedStdin);
    // The input pipe is opened last, so on any failure here it is not open and needs no closing.
    if (::pipe2(out, O_CLOEXEC) != 0 || (capturesErr && ::pipe2(err, O_CLOEXEC) != 0) ||
        (feeds && ::pipe2(in, O_CLOEXEC) != 0)) {
        closeAll({out[0], out[1], err[0], err[1]});
        throw std::runtime_error("pipe failed");
    }
    if (feeds)
        ::signal(SIGPIPE, SIG_IGN);  // a child that ends early must not end the test

    // The actions run in the child in the order they are added. dup2 onto 0, 1 or 2 yields a
    // descriptor without close-on-exec, so these survive the exec while the original pipe ends do
    // not.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!command.workingDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, command.workingDir.c_str());
    if (feeds)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (capturesErr)
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    else if (command.stderrTo == ChildStderr::ToStdout)
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);

    std::vector<std::string> argStore{command.program};
    argStore.insert(argStore.end(), command.args.begin(), command.args.end());
    std::vector<std::string> envStore = command.env;
    if (command.inheritEnvironment) {
        // Inherited entries whose name the command also sets are dropped, so no name appears
        // twice: NV_A=first keeps out the test's own NV_A.
        std::set<std::string> replaced;
        for (const auto& e : command.env)
            replaced.insert(e.substr(0, e.find('=')));
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!replaced.contains(entry.substr(0, entry.find('='))))
                envStore.push_back(entry);
        }
    }
    // Taken only after both stores are complete, as a later push_back could move the strings.
    std::vector<char*> argv = pointers(argStore);
    std::vector<char*> envp = pointers(envStore);
    // The child starts as from a shell: SIGPIPE at its default (the feeder has the test ignore
    // it, and an ignored signal stays ignored across exec), no signal blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without these flags the signal sets above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int rc =
        ::posix_spawnp(&pid_, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. Holding out[1] or err[1] would keep the reader from
    // ever seeing the end, and holding in[0] would let the feeder block on a full pipe after the
    // child has gone.
    closeAll({out[1], err[1], in[0]});
    // posix_spawnp returns the error number itself. No thread has started yet, so the constructor
    // can throw without leaving one to join.
    if (rc != 0) {
        pid_ = -1;
        closeAll({out[0], err[0], in[1]});
        throw std::runtime_error("cannot start " + command.program);
    }
    if (feeds)
        feeder_ = std::thread(
            [fd = in[1], text = std::move(command.stdinText), feed = std::move(command.feedStdin)] {
                // feedStdin wins when a text is set as well. The close afterwards is what gives
                // the child its end of input.
                if (feed)
                    feed(fd);
                else
                    writeAllTo(fd, *text);
                ::close(fd);
            });
    reader_ = std::thread([this, outFd = out[0], errFd = err[0]] { collect(outFd, errFd); });
}

// Destroying a thread that is still joinable would end the whole test program, hence the joins
// even when stop() finds nothing to kill.
ChildProcess::~ChildProcess() {
    stop();
    if (reader_.joinable())
        reader_.join();
    if (feeder_.joinable())
        feeder_.join();
}

void ChildProcess::collect(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out_, &err_};
    // Without a captured error stream errFd is -1: poll skips that slot and only one end remains
    // to wait for.
    int open = errFd >= 0 ? 2 : 1;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            // A hang-up can arrive with data still in the pipe, so the descriptor is read until it
            // returns 0 and only then closed.
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                // Held for the append alone, never while poll or read may block, so output() can
                // be called at any time.
                std::lock_guard<std::mutex> g(lock_);
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;  // poll passes over a negative descriptor
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
}

std::string ChildProcess::output() const {
    std::lock_guard<std::mutex> g(lock_);
    return out_;
}

std::string ChildProcess::errors() const {
    std::lock_guard<std::mutex> g(lock_);
    return err_;
}

bool ChildProcess::waitForOutput(const std::function<bool(const std::string&)>& done,
                                 int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The condition is tested before the deadline, so a timeout of 0 still gives it one try.
        // It gets a copy, outside the lock.
        if (done(output()))
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::reaped(int wstatus, const rusage& usage) {
    // Cleared at once, because the system may give the number to another process after the
    // reaping.
    pid_ = -1;
    peakRssKb_ = usage.ru_maxrss;
    if (WIFEXITED(wstatus))
        exitStatus_ = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        termSignal_ = WTERMSIG(wstatus);
    // The pipes reach their end once the child is gone: then the output is whole.
    if (reader_.joinable())
        reader_.join();
    if (feeder_.joinable())
        feeder_.join();
}

// Tries without blocking about once a millisecond, and at least once even for a timeout of 0.
// After the reaping the loop is skipped and the stored result returned again: exit 3 gives 3,
// SIGTERM gives 128 + 15 = 143.
int ChildProcess::waitExit(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid_ > 0) {
        int wstatus = 0;
        rusage usage{};
        const pid_t r = ::wait4(pid_, &wstatus, WNOHANG, &usage);
        if (r == pid_) {
            reaped(wstatus, usage);
            break;
        }
        if (r < 0 && errno != EINTR)
            throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return termSignal_ != 0 ? 128 + termSignal_ : exitStatus_;
}

// More than a query: a child found to have ended is reaped here and its output completed.
bool ChildProcess::running() {
    return waitExit(0) == -1;
}

void ChildProcess::signal(int sig) {
    // The guard matters, since kill with -1 would signal every process the user may reach.
    if (pid_ > 0)
        ::kill(pid_, sig);
}

void ChildProcess::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int wstatus = 0;
    rusage usage{};
    // Blocks until the killed child is gone; only an interrupted wait is repeated.
    while (::wait4(pid_, &wstatus, 0, &usage) < 0 && errno == EINTR) {
    }
    reaped(wstatus, usage);
}

ChildResult runChild(ChildCommand command, int timeoutMs) {
    ChildProcess child(std::move(command));
    ChildResult result;
    // After a timeout the output so far is kept, and stop() fills in the signal before the results
    // are read.
    if (child.waitExit(timeoutMs) == -1) {
        result.timedOut = true;
        child.stop();
    }
    result.out = child.output();
    result.err = child.errors();
    result.status = child.exitStatus();
    result.termSignal = child.termSignal();
    result.peakRssKb = child.peakRssKb();
    return result;
}

}  // namespace norvane::testsupport
