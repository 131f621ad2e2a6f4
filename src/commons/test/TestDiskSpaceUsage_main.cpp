// Self-check program: total, free and usable space in bytes of the path given as argument,
// 0 for all three when the path does not exist or cannot be examined.
#include "commons/qorvelComn_Diagnostics.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/statvfs.h>

namespace qorvelComn = qorvel::commons::qorvelComn;

int main(int argc, char** argv) {
    if (argc < 2) {
        qorvelComn::printToOut("Usage: TestDiskSpaceUsage <path>");
        std::fflush(stdout);
        return 1;
    }
    uint64_t total = 0, free = 0, usable = 0;
    struct statvfs s {};
    if (::statvfs(argv[1], &s) == 0) {
        total = static_cast<uint64_t>(s.f_blocks) * s.f_frsize;
        free = static_cast<uint64_t>(s.f_bfree) * s.f_frsize;
        usable = static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
    }
    qorvelComn::printToOut(std::string("For path ") + argv[1] + ", total space is " +
                           std::to_string(total) + ", free space is " + std::to_string(free) +
                           ", usable space is " + std::to_string(usable));
    std::fflush(stdout);
    return 0;
}
