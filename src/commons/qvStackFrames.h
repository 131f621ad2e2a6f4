// How stack traces of both stacks name their frames. Resolving a frame's function, file and line
// reads the binary's debug information, which stays in memory for the rest of the process (tens
// of megabytes); a module and offset reads nothing, and `addr2line -f -C -e MODULE OFFSET`
// resolves it offline. Any thread may call these.
#pragma once

#include <string>

namespace qorvel::commons {

enum class qvFrameNames {
    Resolved,       // function, file and line from the debug information
    ModuleOffsets,  // the module that holds the code and the offset into it
};

// Process-wide; Resolved until a program chooses otherwise.
[[nodiscard]] qvFrameNames frameNames();
void setFrameNames(qvFrameNames names);

// "MODULE+0xOFFSET" for a code address: the module's path (the running program's own for its
// code) and the address relative to the module's load address, as addr2line takes it; "0x..."
// alone for an address outside every loaded module.
[[nodiscard]] std::string frameModuleOffset(const void* address);

}  // namespace qorvel::commons
