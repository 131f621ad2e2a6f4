// Thread names of both stacks: one process-wide counter for the default names "Thread-N"
// (N counted from 0), and the naming of the calling thread. The caller keeps the full name;
// the operating system keeps only its first 15 bytes. Any thread may call both.
#pragma once

#include <string>

namespace qorvel::commons {

// "Thread-" and the next number of the shared counter.
[[nodiscard]] std::string nextDefaultThreadName();
// Names the calling thread (cut to 15 bytes for the operating system).
void setCurrentThreadName(const std::string& fullName);

}  // namespace qorvel::commons
