// Writing a whole buffer to a file descriptor, in both stacks. The caller owns the descriptor;
// any thread may call it.
#pragma once

#include <cstddef>

namespace qorvel::commons {

// Writes all n bytes, going on after short writes and EINTR. False when a write fails (errno
// says why) or writes nothing; written, when given, says how many bytes went out either way.
[[nodiscard]] bool writeAll(int fd, const void* data, size_t n, size_t* written = nullptr);

}  // namespace qorvel::commons
