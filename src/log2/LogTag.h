#pragma once

#include <string>
#include <string_view>

namespace norvane::log2 {

// Names the origin of a log line; sub-tags are joined with a slash ("Socketeer/sock").
class LogTag {
public:
    explicit LogTag(std::string name) : gTag(std::move(name)) {}
    virtual ~LogTag() = default;
    LogTag(const LogTag&) = default;
    LogTag& operator=(const LogTag&) = default;

    static LogTag mk(std::string name) { return LogTag(std::move(name)); }

    virtual LogTag concat(std::string_view subTag) const;
    virtual const std::string& getName() const { return gTag; }

    std::string gTag;
};

}  // namespace norvane::log2
