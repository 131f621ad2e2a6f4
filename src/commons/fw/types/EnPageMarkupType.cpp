/*
 * Finds the two markup constants by exact, case-sensitive name and hands out pointers to the
 * shared constants, never copies.
 */
#include "commons/fw/types/EnPageMarkupType.h"

namespace qorvel::fw {

std::array<const EnPageMarkupType*, 2> EnPageMarkupType::values() {
    return {&Html, &Wap};
}

const EnPageMarkupType* EnPageMarkupType::fromInternalName(const std::string& name) {
    for (const EnPageMarkupType* t : values()) {
        if (name == t->gInternalName)
            return t;
    }
    return nullptr;
}

}  // namespace qorvel::fw
