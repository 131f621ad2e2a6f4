// Running a test's case as an unprivileged user. The suite runs as root in CI, where every
// permission check passes: a case about an unreadable file drops to "nobody" first.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norvane::testsupport {

struct UnprivilegedUser {
    uid_t uid;
    gid_t gid;
};

// "nobody" when this process runs as root; nothing when it is unprivileged already. Throws
// std::runtime_error when root has no "nobody" user.
[[nodiscard]] std::optional<UnprivilegedUser> unprivilegedUserForRoot();

// Hands the tree to the user (files and directories), so that it can use a test's directory.
void giveTo(const UnprivilegedUser& user, const std::filesystem::path& tree);

// The command line that runs program with args as the user (through setpriv).
[[nodiscard]] std::vector<std::string> commandAs(const UnprivilegedUser& user,
                                                 const std::string& program,
                                                 const std::vector<std::string>& args);

// Runs body in a forked child that has become the user; the child's exit status: body's result,
// 125 when it throws, 126 when the user cannot be taken. The child runs nothing after body.
[[nodiscard]] int runForkedAs(const UnprivilegedUser& user, const std::function<int()>& body);

}  // namespace norvane::testsupport
