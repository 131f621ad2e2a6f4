// Process-wide system properties ("user.home", "os.name", "file.encoding", ...),
// read from the operating system and replaceable per name (tests simulate other
// platforms through them).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qorvel::commons {

class SystemProperties {
public:
    // Known names: "user.home" (home directory from the passwd entry of the
    // effective user), "user.name", "user.dir" (current working directory),
    // "os.name" ("Linux" here), "file.encoding" ("UTF-8"), "line.separator",
    // "file.separator", "path.separator", "java.io.tmpdir".
    // The three separators follow the effective "os.name": when it begins with
    // "Windows" they are "\r\n", "\\" and ";", else "\n", "/" and ":".
    // Unknown names are absent unless set.
    static std::optional<std::string> get(std::string_view name);

    // Replaces one property; std::nullopt makes it absent. Thread-safe.
    static void set(std::string name, std::optional<std::string> value);

    // Drops a replacement: the property reads the system's value again.
    static void reset(std::string_view name);

    // Replaces one property for the lifetime of the object, then restores
    // whatever was in force before (a replacement or the system's value).
    class Override {
    public:
        Override(std::string name, std::optional<std::string> value);
        ~Override();
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

    private:
        std::string name_;
        bool hadReplacement_ = false;
        std::optional<std::string> previous_;
    };

private:
    friend class Override;
    // The replacement in force for name, if any (outer optional: whether one is set).
    static std::optional<std::optional<std::string>> replacement(std::string_view name);
};

}  // namespace qorvel::commons
