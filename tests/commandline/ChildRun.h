// Runs a program as a child process with its own environment and captures what it writes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

namespace norvane::commandline::testing {

// The two streams are collected separately, so the order in which the child interleaved them is
// not kept.
struct ChildResult {
    std::string out;
    std::string err;
    int status = -1;     // exit status, or -1 when the child did not exit normally
    int termSignal = 0;  // the signal that ended it, if any
};

// env holds the complete environment of the child. Standard input is empty, or, with feedStdin,
// a pipe that the function writes on its own thread (the pipe is closed when it returns).
inline ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env,
                            const std::function<void(int fd)>& feedStdin = {}) {
    // The -1 marks a standard input pipe that was never opened; the closing steps below test for
    // it.
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        throw std::runtime_error("pipe failed");
    if (feedStdin) {
        signal(SIGPIPE, SIG_IGN);  // a child that ends early must not end the test
        if (pipe(inPipe) != 0)
            throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (feedStdin)
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // These closes follow the dup2 actions in the child. If it kept the write end of its own input
    // pipe, it would never see end of file on standard input.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]})
        if (fd >= 0)
            posix_spawn_file_actions_addclose(&actions, fd);

    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argStore, which must be complete by now: growing it later could move
    // the strings. envStore is handled in the same way.
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (const auto& [k, v] : env)
        envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns the error number itself and does not search PATH, so program must be a
    // usable path.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the reads below would never reach end of file after
    // the child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (inPipe[0] >= 0)
        close(inPipe[0]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        if (inPipe[1] >= 0)
            close(inPipe[1]);
        throw std::runtime_error("cannot start " + program);
    }
    // Writing the input on a separate thread avoids a deadlock in which the child blocks on a full
    // output pipe while the parent blocks on a full input pipe.
    std::thread feeder;
    if (feedStdin)
        feeder = std::thread([&feedStdin, fd = inPipe[1]] {
            feedStdin(fd);
            close(fd);
        });

    ChildResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        // The 20 seconds start anew with each poll, so they limit silence and not the total
        // running time.
        if (poll(fds, 2, 20000) <= 0)
            break;  // a hung child fails the comparison below
        for (int i = 0; i < 2; ++i) {
            // A pipe whose writers have gone may report POLLHUP without POLLIN. It still has to be
            // read, since the zero result is what closes it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the finished stream drops out while the
                // other goes on.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // After a time-out, closing the read ends makes further writes by the child fail.
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // Joined after the child has ended: a feeder still blocked on a full pipe then gets a write
    // error instead of waiting for a reader.
    if (feeder.joinable())
        feeder.join();
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        result.termSignal = WTERMSIG(wstatus);
    return result;
}

using TempDir = testsupport::TempDir;

// Creates missing parent directories and replaces the contents of an existing file.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, not as an error.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace norvane::commandline::testing
