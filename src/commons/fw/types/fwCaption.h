// A text shown to the user: its English form and the id of its translations (0: never
// translated). Captions are immutable and shared freely (std::shared_ptr<const fwCaption>).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qorvel::fw::vcomp {

class fwCaption {
public:
    explicit fwCaption(std::optional<std::string> englishCaption)
        : gEnglishCaption(std::move(englishCaption)) {}
    fwCaption(int32_t vLangId, std::optional<std::string> englishCaption)
        : gVLangID(vLangId), gEnglishCaption(std::move(englishCaption)) {}
    virtual ~fwCaption() = default;

    virtual std::optional<std::string> getEnglishCaption() const;
    virtual int32_t getVLangID() const;

private:
    int32_t gVLangID = 0;
    std::optional<std::string> gEnglishCaption;
};

// A caption whose text is given where it is made; always text id 0.
class fwCaptionLater : public fwCaption {
public:
    explicit fwCaptionLater(std::optional<std::string> englishCaption)
        : fwCaption(0, std::move(englishCaption)) {}
};

using fwCaptionPtr = std::shared_ptr<const fwCaption>;

}  // namespace qorvel::fw::vcomp
