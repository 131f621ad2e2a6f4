/*
 * Keeps one table of parameter names and serves lookups in both directions: a key indexes its row
 * directly, while a name is found by scanning the keys in enumerator order. The enumerators, the
 * table rows and kCount must therefore change together. Layer kinds are named by a switch and
 * found again by comparing against its text.
 */
#include "commandline/EnConfigParamKey.h"

#include <utility>

namespace norvane::commandline {

namespace {

struct ParamInfo {
    std::string internalName;
    char letter;
    std::string longName;
    std::string visualName;
};

// Rows are indexed by the enumerator's number, so their order must match Value: DestinationPhoneNo
// is 2 and reads the third row, 'd' and "dest". Swapped rows would still compile and give two keys
// each other's names.
const std::array<ParamInfo, EnConfigParamKey::kCount>& table() {
    static const std::array<ParamInfo, EnConfigParamKey::kCount> kTable{{
        {"SendMessage", 's', "sendmsg", ""},
        {"Signup", 'u', "signup", ""},
        {"DestinationPhoneNo", 'd', "dest", ""},
        {"MsgTextContent", 'c', "content", ""},
        {"MsgCategory", 'a', "category", ""},
        {"DivisionName", 'n', "division", ""},
        {"MsgID", 'm', "msgid", ""},
        {"ConfigFile", 'o', "config", ""},
        {"SignupFile", 'i', "identityfile", ""},
        {"ServerAddress", 'x', "serveraddr", ""},
        {"Nickname", 'g', "sendername", ""},
        {"LogoFileName", 'l', "logofile", ""},
        {"EmailAddress", 'e', "emailaddr", ""},
        {"Help", 'h', "help", ""},
        {"Verbose", 'v', "verbose", ""},
        {"Quiet", 'q', "quiet", ""},
    }};
    return kTable;
}

// Expands the numbers 0 to kCount - 1 into one key each; the class has no default constructor, so
// the array cannot be created first and filled later.
template <std::size_t... I>
constexpr std::array<EnConfigParamKey, sizeof...(I)> allKeys(std::index_sequence<I...>) {
    return {EnConfigParamKey(static_cast<EnConfigParamKey::Value>(I))...};
}

}  // namespace

const std::string& EnConfigParamKey::getInternalName() const {
    return table()[gValue].internalName;
}
char EnConfigParamKey::getCharSpecifier() const {
    return table()[gValue].letter;
}
const std::string& EnConfigParamKey::getStringSpecifier() const {
    return table()[gValue].longName;
}
const std::string& EnConfigParamKey::getVisualName() const {
    return table()[gValue].visualName;
}

const std::array<EnConfigParamKey, EnConfigParamKey::kCount>& EnConfigParamKey::values() {
    static constexpr std::array<EnConfigParamKey, kCount> kValues =
        allKeys(std::make_index_sequence<kCount>());
    return kValues;
}

std::optional<EnConfigParamKey> EnConfigParamKey::getEntryForStringSpecifier(
    std::string_view longName) {
    // An empty long name marks a parameter without one, so empty input must not match it.
    if (longName.empty())
        return std::nullopt;
    for (EnConfigParamKey k : values())
        if (k.getStringSpecifier() == longName)
            return k;
    return std::nullopt;
}

std::optional<EnConfigParamKey> EnConfigParamKey::getEntryForCharSpecifier(
    std::string_view letter) {
    // A blank letter marks a parameter without a short name, and longer text is refused, not cut
    // to its first letter.
    if (letter.size() != 1 || letter[0] == ' ')
        return std::nullopt;
    for (EnConfigParamKey k : values())
        if (k.getCharSpecifier() == letter[0])
            return k;
    return std::nullopt;
}

std::optional<EnConfigParamKey> EnConfigParamKey::valueOf(std::string_view internalName) {
    for (EnConfigParamKey k : values())
        if (k.getInternalName() == internalName)
            return k;
    return std::nullopt;
}

const char* toString(EnBlockType t) {
    switch (t) {
        case EnBlockType::CommandLine:
            return "CommandLine";
        case EnBlockType::ConfigFile:
            return "ConfigFile";
        case EnBlockType::Defaults:
            return "Defaults";
    }
    // Reached only by a number cast to the enum that matches no enumerator.
    return "";
}

std::optional<EnBlockType> enBlockTypeValueOf(std::string_view name) {
    for (EnBlockType t : {EnBlockType::CommandLine, EnBlockType::ConfigFile, EnBlockType::Defaults})
        if (name == toString(t))
            return t;
    return std::nullopt;
}

}  // namespace norvane::commandline
