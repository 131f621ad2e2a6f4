/*
 * Lets a test that runs as root do part of its work without root's rights. A caller first asks for
 * the ids to switch to, and an empty answer means there is nothing to drop. With ids it hands its
 * directory over and then either builds an argument list for another program or runs code in a
 * forked child. The functions share no state: the ids travel in the UnprivilegedUser passed along.
 */
#include "support/Unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace norvane::testsupport {

std::optional<UnprivilegedUser> unprivilegedUserForRoot() {
    if (::geteuid() != 0)
        return std::nullopt;
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr)
        throw std::runtime_error("running as root without a \"nobody\" user");
    return UnprivilegedUser{pw->pw_uid, pw->pw_gid};
}

void giveTo(const UnprivilegedUser& user, const std::filesystem::path& tree) {
    // lchown changes a symbolic link itself, so a link in the tree does not give away its target.
    if (::lchown(tree.c_str(), user.uid, user.gid) != 0)
        throw std::runtime_error("cannot hand " + tree.string() + " over");
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(tree)))
        return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
        if (::lchown(entry.path().c_str(), user.uid, user.gid) != 0)
            throw std::runtime_error("cannot hand " + entry.path().string() + " over");
}

std::vector<std::string> commandAs(const UnprivilegedUser& user, const std::string& program,
                                   const std::vector<std::string>& args) {
    // The list starts with setpriv's options, without setpriv's own name, and "--" keeps the
    // program's arguments from being read as options.
    std::vector<std::string> command{"--reuid=" + std::to_string(user.uid),
                                     "--regid=" + std::to_string(user.gid), "--clear-groups", "--",
                                     program};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

int runForkedAs(const UnprivilegedUser& user, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Group first: once the user id is gone, the group can no longer be changed.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
            ::setresuid(user.uid, user.uid, user.uid) != 0)
            std::_Exit(126);
        // This value stands when body throws, since the exception must not unwind into the child's
        // copy of the test runner.
        int status = 125;
        try {
            status = body();
        } catch (...) {
        }
        // _Exit skips the exit handlers and static destructors copied from the parent.
        std::_Exit(status);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // A child killed by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace norvane::testsupport
