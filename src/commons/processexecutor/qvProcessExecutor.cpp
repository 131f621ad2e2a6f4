/*
 * Starts a command with a pipe on each output stream and follows it from the calling thread. One
 * poll loop reads both pipes through the cachers' readChunk, and watches for the child's exit, the
 * time-out and a stop request; the last two end the whole process group. Once the child is reaped,
 * the streams get a short grace, then the wait status is turned into a cusTrilian and a return
 * code. The child stays unreaped while its group may still be signalled, so its pid cannot be
 * reused before that.
 */
#include "commons/processexecutor/qvProcessExecutor.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qorvel::processexecutor {

using commons::cusTrilian;

namespace {

// Closes its descriptor at the end of the scope.
struct OwnedFd {
    int fd = -1;
    OwnedFd() = default;
    explicit OwnedFd(int f) : fd(f) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }
    void reset() {
        if (fd >= 0)
            ::close(fd);
        // With -1 here a second reset, such as the destructor's, does nothing.
        fd = -1;
    }
};

// Quotes have no special meaning: sh -c "a b" gives the four words sh, -c, "a and b".
std::vector<std::string> splitWords(std::string_view s) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < s.size()) {
        // strchr also matches the terminator of its set, so the extra test keeps a zero byte from
        // counting as white space.
        while (i < s.size() && std::strchr(" \t\n\r\f", s[i]) && s[i] != '\0')
            ++i;
        const size_t start = i;
        while (i < s.size() && !(std::strchr(" \t\n\r\f", s[i]) && s[i] != '\0'))
            ++i;
        if (i > start)
            words.emplace_back(s.substr(start, i - start));
    }
    return words;
}

// Returns -1 when the kernel offers no pidfd; callers then look for the exit in 5 ms slices.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

enum class WaitEnd { Exited, TimedOut, Stopped };

// Waits until the child can be reaped, the steady deadline (-1: none) has passed, or the stop
// descriptor is readable. Wakes on the child's exit through its pidfd.
WaitEnd waitForExit(const commons::qvClock& clock, pid_t pid, int pidFd, int stopFd,
                    int64_t deadlineMs) {
    for (;;) {
        int timeout = -1;
        if (deadlineMs >= 0) {
            const int64_t left = deadlineMs - clock.steadyMillis();
            if (left <= 0)
                return WaitEnd::TimedOut;
            // The cap keeps the value within int; a longer wait just goes round the loop again.
            timeout = static_cast<int>(left > 60'000 ? 60'000 : left);
        }
        if (pidFd < 0) {
            // No pidfd (old kernel): look in short slices.
            siginfo_t info{};
            // WNOWAIT leaves the child to be reaped later, so its status is not lost. si_pid stays
            // 0 while the child is running.
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid)
                return WaitEnd::Exited;
            if (timeout < 0 || timeout > 5)
                timeout = 5;
        }
        // poll skips negative descriptors, so a missing pidfd or a stopFd of -1 needs no special
        // case.
        pollfd fds[2] = {{pidFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR)
            return WaitEnd::Exited;  // cannot wait by poll: fall back to a blocking reap
        if (n > 0 && (fds[1].revents & POLLIN))
            return WaitEnd::Stopped;
        if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            return WaitEnd::Exited;
    }
}

// What ended the child: itself, or this executor at the time-out or at a stop request.
enum class EndedBy { Itself, TimeOut, Stop };

// TERM to the group, then KILL when the child has not ended within the grace.
void endGroup(const commons::qvClock& clock, pid_t pid, int pidFd) {
    ::kill(-pid, SIGTERM);
    // Only observes the exit; the status is left for the caller to reap. No stop descriptor is
    // passed, so a stop request cannot cut the grace short.
    if (waitForExit(clock, pid, pidFd, -1,
                    clock.steadyMillis() + qvProcessExecutor::kKillGraceMs) != WaitEnd::Exited)
        ::kill(-pid, SIGKILL);
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 0;
    }
    return status;
}

// Default dispositions in the child for the signals a caller commonly ignores or handles.
void resetSignals(posix_spawnattr_t& attr) {
    sigset_t def;
    sigemptyset(&def);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&def, sig);
    // Ignored signals stay ignored across exec, so without this a caller that ignores SIGTERM
    // would pass that on to the command.
    posix_spawnattr_setsigdefault(&attr, &def);
    // The signal mask is inherited as well; a blocked SIGTERM would stay pending until the KILL.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
}

}  // namespace

const cusTrilian& qvProcessExecutor::executeCommand(const std::optional<std::string>& command,
                                                    int64_t timeoutMs, std::stop_token stop) {
    // The cachers are not cleared here: after a failed start the output getters still return the
    // earlier run's bytes.
    gReturnValue = 0;
    gRunError = "";
    gTimedOut = false;
    const std::vector<std::string> words = splitWords(command ? *command : std::string());
    if (words.empty()) {
        gRunError = command ? "Empty command" : "Null command";
        return cusTrilian::trOther;
    }

    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC keeps the original pipe ends out of this child and of others started meanwhile,
    // which could hold a stream open. The copies dup2 makes at 1 and 2 do not carry the flag.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        gRunError = std::string("Cannot create pipe: ") + std::strerror(errno);
        return cusTrilian::trOther;
    }
    // Wrapped before the second pipe2, so that its failure return closes the first pipe.
    OwnedFd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        gRunError = std::string("Cannot create pipe: ") + std::strerror(errno);
        return cusTrilian::trOther;
    }
    OwnedFd errRead(errPipe[0]), errWrite(errPipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Each attribute set below takes effect only through its flag here.
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // Group 0 makes the child's pid its group id, which is why endGroup can signal -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    resetSignals(attr);

    std::vector<char*> argv;
    // The pointers refer to the strings in words, which must stay unchanged until the spawn; the
    // list has to end with a null pointer.
    argv.reserve(words.size() + 1);
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The error number is the return value, not errno; a missing program typically gives error=2.
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        gRunError = "Cannot run program \"" + words[0] + "\": error=" + std::to_string(rc) + ", " +
                    std::strerror(rc);
        return cusTrilian::trOther;
    }
    // While the parent holds a write end, the reads never see the end of the stream, and each run
    // would last until the drain grace is over.
    outWrite.reset();
    errWrite.reset();

    // The constructor makes the read end non-blocking, which the loop relies on. init is not
    // called, so no drain thread starts.
    gProcessOutputCacher = std::make_unique<qvAsyncInputStreamReadCacher>(outRead.fd);
    gProcessOutputCacher->setMaxKeptBytes(gMaxKept);
    gProcessErrorCacher = std::make_unique<qvAsyncInputStreamReadCacher>(errRead.fd);
    gProcessErrorCacher->setMaxKeptBytes(gMaxKept);

    OwnedFd pidFd(openPidFd(pid));
    OwnedFd stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // If stop was already requested, the callback runs right here and the first poll sees it.
    // onStop is declared after stopFd and so destroyed first, waiting for a running callback; the
    // write cannot hit a closed descriptor.
    std::stop_callback onStop(stop, [fd = stopFd.fd] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(fd, &one, sizeof one);
    });

    // Both streams and the child's exit are awaited together on this thread: no thread to
    // start or to wake per run, and a child filling one stream while the other is idle cannot
    // block. After the exit the streams get kDrainGraceMs to reach their end.
    qvAsyncInputStreamReadCacher* const drains[2] = {gProcessOutputCacher.get(),
                                                     gProcessErrorCacher.get()};
    const int fds[2] = {outRead.fd, errRead.fd};
    bool open[2] = {true, true};
    bool exited = false;
    int status = 0;
    EndedBy end = EndedBy::Itself;
    const int64_t timeoutDeadline = timeoutMs > 0 ? gClock->steadyMillis() + timeoutMs : -1;
    int64_t drainDeadline = -1;
    auto reapIfExited = [&] {
        int st = 0;
        // WNOHANG returns 0 while the child runs. Success frees the pid, so it must not be
        // signalled afterwards, and starts the drain grace.
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            exited = true;
            status = st;
            drainDeadline = gClock->steadyMillis() + kDrainGraceMs;
        }
    };
    while (!exited || open[0] || open[1]) {
        if (exited && gClock->steadyMillis() >= drainDeadline)
            break;
        pollfd set[4];
        int count = 0;
        int which[2] = {-1, -1};
        for (int i = 0; i < 2; ++i)
            if (open[i]) {
                // Slots shift as streams end: with only the error stream open, which is {-1, 0},
                // pidSlot 1 and stopSlot 2.
                which[i] = count;
                set[count++] = {fds[i], POLLIN, 0};
            }
        int pidSlot = -1, stopSlot = -1;
        // A reaped child's pidfd stays readable and would make each poll return at once, so it is
        // left out after the exit.
        if (!exited) {
            pidSlot = count;
            set[count++] = {pidFd.fd, POLLIN, 0};
            stopSlot = count;
            set[count++] = {stopFd.fd, POLLIN, 0};
        }
        // Once the group has been signalled, only the exit matters and no deadline applies. For a
        // child reaped at 7000, drainDeadline is 7200, so at 7150 the timeout is 50 ms.
        int64_t wake =
            exited ? drainDeadline : (end == EndedBy::Itself ? timeoutDeadline : int64_t{-1});
        int timeout = -1;
        if (wake >= 0) {
            const int64_t left = wake - gClock->steadyMillis();
            timeout = static_cast<int>(left < 0 ? 0 : left > 60'000 ? 60'000 : left);
        }
        if (!exited && pidFd.fd < 0 && (timeout < 0 || timeout > 5))
            timeout = 5;  // no pidfd (old kernel): look for the exit in short slices
        if (::poll(set, static_cast<nfds_t>(count), timeout) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A closed, empty pipe may report POLLHUP alone; the read then returns Ended. After
            // EINTR the revents are still 0, so nothing is read.
            if (which[i] < 0 || !(set[which[i]].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // A few chunks per wake-up, so that neither stream starves the other.
            for (int k = 0; k < 16; ++k) {
                // At most 16 reads of 64 KiB, 1 MiB per stream and pass.
                const auto r = drains[i]->readChunk();
                if (r == qvAsyncInputStreamReadCacher::ReadResult::Ended)
                    open[i] = false;
                if (r != qvAsyncInputStreamReadCacher::ReadResult::Data)
                    break;
            }
        }
        if (exited)
            continue;
        // Testing end lets the group be signalled only once. Stop is looked at first, so it wins
        // over a time-out seen in the same pass.
        if (stopSlot >= 0 && (set[stopSlot].revents & POLLIN) && end == EndedBy::Itself) {
            end = EndedBy::Stop;
            endGroup(*gClock, pid, pidFd.fd);  // a stopped caller leaves no child behind either
        } else if (end == EndedBy::Itself && timeoutDeadline >= 0 &&
                   gClock->steadyMillis() >= timeoutDeadline) {
            end = EndedBy::TimeOut;
            endGroup(*gClock, pid, pidFd.fd);
        }
        // After endGroup the revents predate the signals, so a reap is tried regardless; without a
        // pidfd it is tried on each pass.
        if (pidSlot < 0 || pidFd.fd < 0 || set[pidSlot].revents || end != EndedBy::Itself)
            reapIfExited();
    }
    for (int i = 0; i < 2; ++i) {
        if (open[i])
            drains[i]->drainBuffered();  // a grandchild may still hold the stream
        // No drain thread exists to set the end mark, so it is set here.
        drains[i]->endExternalDrain();
    }
    // Reached only when poll failed with the child unreaped; this blocks until it ends.
    if (!exited)
        status = reap(pid);

    const cusTrilian* result = &cusTrilian::trOther;
    if (end == EndedBy::Stop) {
        gReturnValue = 0;
    } else if (WIFEXITED(status)) {
        // The low byte of the exit code: exit(256) arrives as 0 and so gives trTrue.
        gReturnValue = WEXITSTATUS(status);
        result = gReturnValue == 0 ? &cusTrilian::trTrue : &cusTrilian::trFalse;
    } else if (WIFSIGNALED(status)) {
        // SIGTERM (15) gives 143 and SIGKILL (9) gives 137.
        gReturnValue = 128 + WTERMSIG(status);
        result = &cusTrilian::trFalse;
    }
    // A time-out gives trFalse even if the child caught TERM and exited with 0; gReturnValue then
    // keeps that 0.
    gTimedOut = end == EndedBy::TimeOut;
    if (gTimedOut)
        result = &cusTrilian::trFalse;
    return *result;
}

const commons::qvBString* qvProcessExecutor::getReturnedOutput() const {
    return gProcessOutputCacher ? &gProcessOutputCacher->getReadData() : nullptr;
}

const commons::qvBString* qvProcessExecutor::getReturnedError() const {
    return gProcessErrorCacher ? &gProcessErrorCacher->getReadData() : nullptr;
}

// Filling a stream's maximum exactly is no cut; one byte more is.
bool qvProcessExecutor::wasOutputCut() const {
    return (gProcessOutputCacher && gProcessOutputCacher->wasCut()) ||
           (gProcessErrorCacher && gProcessErrorCacher->wasCut());
}

}  // namespace qorvel::processexecutor
