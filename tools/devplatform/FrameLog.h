#pragma once

#include "commons/qvThreadSafety.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace norvane::ostrel {
class Node;
}

namespace norvane::devplatform {

// The platform's log of every frame in and out ("packets.log", mode 0600), one line a frame:
// time, connection number, direction, type and the decoded fields. Sign-up codes are withheld;
// the platform sends and receives no private keys. Thread-safe.
class FrameLog {
public:
    explicit FrameLog(const std::filesystem::path& file);
    ~FrameLog();
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    // A decoded frame.
    void frame(uint64_t conn, bool inbound, const ostrel::Node& packet);
    // A frame that was not decoded, with the reason.
    void raw(uint64_t conn, bool inbound, std::span<const uint8_t> frame, std::string_view note);
    // A line about a connection.
    void event(uint64_t conn, std::string_view text);

    // "Name {tag:value, ...}" of a node's present fields; byte arrays as length and hexadecimal
    // (cut after 48 bytes), texts quoted, nested nodes in braces.
    static std::string describe(const ostrel::Node& node);

private:
    void line(uint64_t conn, std::string_view text);

    qorvel::commons::qvMutex lock_;
    std::FILE* out_ QV_GUARDED_BY(lock_) = nullptr;
};

}  // namespace norvane::devplatform
