// Whether a session's pages are plain HTML or must be well-formed XML. A closed set of two
// constants compared by identity.
#pragma once

#include <array>
#include <string>

namespace qorvel::fw {

class EnPageMarkupType {
public:
    static const EnPageMarkupType Html;
    static const EnPageMarkupType Wap;

    EnPageMarkupType(const EnPageMarkupType&) = delete;
    EnPageMarkupType& operator=(const EnPageMarkupType&) = delete;

    std::string getInternalName() const { return gInternalName; }
    // Void elements end with " />", boolean attributes carry their name, line breaks are "<br />".
    bool getRequiresWellFormedXml() const { return gRequiresWellFormedXml; }
    bool operator==(const EnPageMarkupType& o) const { return this == &o; }

    // Both constants in declaration order.
    static std::array<const EnPageMarkupType*, 2> values();
    // The constant with that internal name, or null.
    static const EnPageMarkupType* fromInternalName(const std::string& name);

private:
    constexpr EnPageMarkupType(const char* internalName, bool requiresWellFormedXml)
        : gInternalName(internalName), gRequiresWellFormedXml(requiresWellFormedXml) {}

    const char* gInternalName;
    bool gRequiresWellFormedXml;
};

inline constexpr EnPageMarkupType EnPageMarkupType::Html{"Html", false};
inline constexpr EnPageMarkupType EnPageMarkupType::Wap{"Wap", true};

}  // namespace qorvel::fw
