/*
 * Builds a child tag's name from parent, slash and sub-tag in one reserved buffer.
 */
#include "log2/LogTag.h"

namespace norvane::log2 {

LogTag LogTag::concat(std::string_view subTag) const {
    std::string name;
    name.reserve(gTag.size() + 1 + subTag.size());
    name.append(gTag).append(1, '/').append(subTag);
    return LogTag(std::move(name));
}

}  // namespace norvane::log2
