/*
 * Turns packets, undecoded frames and connection events into text lines and appends them to one
 * log file. frame(), raw() and event() each build the text and pass it to line(), which adds time
 * and connection number and writes under lock_. describe() walks a node's fields and valueOf()
 * renders each by its type, calling describe() again for a nested node.
 */
#include "FrameLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "client/TAG.h"
#include "commons/qvClock.h"
#include "ostrel/Field.h"
#include "ostrel/FieldDef.h"
#include "ostrel/Node.h"
#include "ostrel/OstrelTool.h"
#include "utils/BYTES.h"

namespace norvane::devplatform {

namespace {

constexpr size_t kHexCut = 48;

// The number in brackets is the full length, even when the digits are cut: 60 bytes give "[60] ",
// 96 hex digits and "...", while 48 bytes are shown whole.
std::string hexCut(std::span<const uint8_t> bytes) {
    std::string out(1, '[');
    out += std::to_string(bytes.size());
    out += "] ";
    out += utils::BYTES::hex_encode(bytes.first(std::min(bytes.size(), kHexCut)));
    if (bytes.size() > kHexCut)
        out += "...";
    return out;
}

// The loop variable is unsigned so that bytes from 0x80 up, such as UTF-8 sequences, pass
// unchanged; as a signed char they would compare below 0x20 and be escaped. A line feed becomes
// \x0a, which keeps a record on one line.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

// Fields that carry a sign-up code.
bool withheld(int64_t nodeTag, int64_t fieldTag) {
    // Both tags are compared because a field number has a meaning only within its node type; field
    // 2 of other nodes is logged.
    return (nodeTag == client::TAG::SIGNUP_API_CONFIRM_REQ ||
            nodeTag == client::TAG::SIGNUP_APP_CONFIRM_REQ) &&
           fieldTag == 2;
}

// An unset field must be caught first, since the branches below dereference get(). A nested node
// goes back through describe(), so withheld() is asked again with that node's own tag.
std::string valueOf(const ostrel::Field& field) {
    if (!field.isSet())
        return "null";
    if (auto* s = dynamic_cast<const ostrel::Field::String*>(&field))
        return quoted(*s->get());
    if (auto* b = dynamic_cast<const ostrel::Field::ByteArr*>(&field))
        return hexCut(*b->get());
    if (auto* n = dynamic_cast<const ostrel::Field::node*>(&field))
        return FrameLog::describe(*n->get());
    return field.getString().value_or("null");
}

}  // namespace

FrameLog::FrameLog(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
    ::fchmod(fd, 0600);
    // From here the stream owns fd, and fclose in the destructor closes both; only when fdopen
    // fails must fd be closed by hand.
    out_ = ::fdopen(fd, "a");
    if (out_ == nullptr) {
        ::close(fd);
        throw std::runtime_error("cannot open " + file.string());
    }
}

FrameLog::~FrameLog() {
    if (out_ != nullptr)
        std::fclose(out_);
}

std::string FrameLog::describe(const ostrel::Node& node) {
    const ostrel::Node::Prototype* proto = node.ostrelPrototype;
    const int64_t tag = proto != nullptr ? proto->getTag() : -1;
    std::string out =
        proto != nullptr && !proto->nodeName.empty() ? proto->nodeName : node.toString();
    out += " {";
    bool first = true;
    for (const auto& [fieldTag, base] : node.ostrelFields.fields()) {
        auto* field = dynamic_cast<const ostrel::Field*>(base);
        // Skipped before the separator is written, so an absent field leaves no stray comma.
        if (field == nullptr || !field->isPresent())
            continue;
        if (!first)
            out += ", ";
        first = false;
        out += std::to_string(fieldTag) + ":";
        out += withheld(tag, fieldTag) ? std::string("<withheld>") : valueOf(*field);
    }
    return out + "}";
}

void FrameLog::frame(uint64_t conn, bool inbound, const ostrel::Node& packet) {
    line(conn, std::string(inbound ? "<- " : "-> ") + describe(packet));
}

void FrameLog::raw(uint64_t conn, bool inbound, std::span<const uint8_t> frame,
                   std::string_view note) {
    const int64_t type = ostrel::OstrelTool::packetTag(frame);
    line(conn, std::string(inbound ? "<- " : "-> ") + "type " + std::to_string(type) + " " +
                   std::string(note) + " " + hexCut(frame));
}

void FrameLog::event(uint64_t conn, std::string_view text) {
    line(conn, "-- " + std::string(text));
}

void FrameLog::line(uint64_t conn, std::string_view text) {
    const int64_t ms = qorvel::commons::qvClock::system()->currentTimeMillis();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char stamp[80];
    // UTC with milliseconds: 1500 ms gives secs 1 and "1970-01-01T00:00:01.500Z".
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    // Taken after the stamp is formatted, so lines of two threads may land slightly out of time
    // order, but never mixed.
    qorvel::commons::qvLockGuard guard(lock_);
    // The precision argument is needed because a string_view need not end in a null byte.
    std::fprintf(out_, "%s #%llu %.*s\n", stamp, static_cast<unsigned long long>(conn),
                 static_cast<int>(text.size()), text.data());
    std::fflush(out_);
}

}  // namespace norvane::devplatform
