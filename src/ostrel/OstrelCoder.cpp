/*
 * Packs a tag above a four-bit code: tag 3 with code 12 gives 60.
 */
#include "ostrel/OstrelCoder.h"

#include <stdexcept>

namespace norvane::ostrel {

int64_t OstrelCoder::disabled_tagTypeToLong(int64_t tag, int32_t type) {
    if (tag < 0 || type < 0 || type > 15)
        throw std::logic_error("invalid tag");
    return tag * 16 + type;
}

}  // namespace norvane::ostrel
