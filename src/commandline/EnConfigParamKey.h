#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvane::commandline {

// The client's sixteen parameters: internal name, one-letter short name and long name.
// EnConfigParamKey::DestinationPhoneNo etc. name the constants; a key converts to Value for switch.
class EnConfigParamKey {
public:
    enum Value : std::uint8_t {
        SendMessage,
        Signup,
        DestinationPhoneNo,
        MsgTextContent,
        MsgCategory,
        DivisionName,
        MsgID,
        ConfigFile,
        SignupFile,
        ServerAddress,
        Nickname,
        LogoFileName,
        EmailAddress,
        Help,
        Verbose,
        Quiet,
    };
    static constexpr std::size_t kCount = 16;

    constexpr EnConfigParamKey(Value v) : gValue(v) {}  // NOLINT: implicit by design
    constexpr operator Value() const { return gValue; }

    int ordinal() const { return static_cast<int>(gValue); }
    const std::string& getInternalName() const;
    // The short letter; a blank would mean "no short name".
    char getCharSpecifier() const;
    // The long name; empty would mean "no long name".
    const std::string& getStringSpecifier() const;
    const std::string& getVisualName() const;
    const std::string& toString() const { return getInternalName(); }

    // Exact, case-sensitive lookups; nullopt when no parameter has that name.
    static std::optional<EnConfigParamKey> getEntryForStringSpecifier(std::string_view longName);
    static std::optional<EnConfigParamKey> getEntryForCharSpecifier(std::string_view letter);
    static std::optional<EnConfigParamKey> valueOf(std::string_view internalName);
    static const std::array<EnConfigParamKey, kCount>& values();

private:
    Value gValue;
};

// The kind of a parameter layer.
enum class EnBlockType { CommandLine = 0, ConfigFile = 1, Defaults = 2 };

const char* toString(EnBlockType t);
std::optional<EnBlockType> enBlockTypeValueOf(std::string_view name);

// Out-parameter reporting which layer answered a lookup.
struct ByRefEnBlockType {
    std::optional<EnBlockType> value;
    std::string toString() const {
        return value ? std::string(commandline::toString(*value)) : "null";
    }
};

}  // namespace norvane::commandline
