/*
 * Turns a code address into text that names its loaded module and the offset into it.
 * frameModuleOffset has the dynamic loader walk its modules, with findModule filling a
 * ModuleLookup on the way, and falls back to the bare address when no module matches. The
 * process-wide naming choice is a separate atomic that this lookup does not consult.
 */
#include "commons/qvStackFrames.h"

#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "commons/qvLifetime.h"

namespace qorvel::commons {

namespace {

// Relaxed access is enough because no other data is published through this value.
std::atomic<qvFrameNames> gFrameNames{qvFrameNames::Resolved};

struct ModuleLookup {
    uintptr_t address = 0;
    const char* name = nullptr;
    uintptr_t loadAddress = 0;
    bool found = false;
};

int findModule(dl_phdr_info* info, size_t, void* data) {
    auto* lookup = static_cast<ModuleLookup*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        // The first test keeps the unsigned subtraction from wrapping. With start 0x1000 and size
        // 0x200, 0x11ff matches and 0x1200 does not.
        if (lookup->address >= start && lookup->address - start < segment.p_memsz) {
            lookup->name = info->dlpi_name;
            lookup->loadAddress = info->dlpi_addr;
            lookup->found = true;
            // A nonzero result ends the walk.
            return 1;
        }
    }
    return 0;
}

// The loader names the program itself with an empty text.
const std::string& programPath() {
    static const qvProcessLifetime<const std::string> path(qvBuiltBy, [] {
        std::vector<char> buffer(4096);
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
        // counts as failure and gives "?".
        return n > 0 && static_cast<size_t>(n) < buffer.size()
                   ? std::string(buffer.data(), static_cast<size_t>(n))
                   : std::string("?");
    });
    return *path;
}

std::string hexText(uintptr_t value) {
    // Room for "0x", two digits per byte and the terminator: 19 chars for an 8-byte address.
    char text[2 + 2 * sizeof value + 1];
    std::snprintf(text, sizeof text, "0x%jx", static_cast<uintmax_t>(value));
    return text;
}

}  // namespace

qvFrameNames frameNames() {
    return gFrameNames.load(std::memory_order_relaxed);
}

void setFrameNames(qvFrameNames names) {
    gFrameNames.store(names, std::memory_order_relaxed);
}

std::string frameModuleOffset(const void* address) {
    ModuleLookup lookup;
    lookup.address = reinterpret_cast<uintptr_t>(address);
    ::dl_iterate_phdr(findModule, &lookup);
    if (!lookup.found)
        return hexText(lookup.address);
    std::string text = lookup.name && *lookup.name ? std::string(lookup.name) : programPath();
    text += '+';
    text += hexText(lookup.address - lookup.loadAddress);
    return text;
}

}  // namespace qorvel::commons
