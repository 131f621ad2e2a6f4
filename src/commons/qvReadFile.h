// Reading a whole file named by a path, in both stacks: the one place that opens such a file for
// reading. Callers turn the outcome into their own errors (the library's through
// qorvelComn::loadRegularFileBytes). Any thread may call it; nothing is shared.
#pragma once

#include <cstddef>
#include <string>

namespace qorvel::commons {

enum class FileReadStatus {
    Ok,
    NotOpened,   // open failed; error holds its errno
    Directory,   // the path is a directory
    NotRegular,  // a FIFO, a device or a socket (found without blocking on it)
    TooLarge,    // more than maxBytes
    ReadFailed,  // a read failed; error holds its errno
};

struct FileReadResult {
    FileReadStatus status = FileReadStatus::Ok;
    int error = 0;
    // The length the file had when opened (0 when unknown).
    size_t openedSize = 0;
    std::string bytes;
};

// The bytes at path. With regularOnly the file is opened without blocking and must be a regular
// file; reading stops at maxBytes + 1 bytes (TooLarge), so a sparse or growing file costs no
// more than the bound.
[[nodiscard]] FileReadResult readFileAt(const std::string& path, bool regularOnly, size_t maxBytes);

// Why the read failed, as the platform words it: the errno's message, "not a regular file" or
// "more than <maxBytes> bytes"; "" for Ok.
[[nodiscard]] std::string fileReadFailureText(const FileReadResult& result, size_t maxBytes);

}  // namespace qorvel::commons
