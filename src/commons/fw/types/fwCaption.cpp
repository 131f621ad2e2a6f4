/*
 * Hands back a caption's stored English text and translation id, translating nothing itself.
 */
#include "commons/fw/types/fwCaption.h"

namespace qorvel::fw::vcomp {

std::optional<std::string> fwCaption::getEnglishCaption() const {
    return gEnglishCaption;
}

int32_t fwCaption::getVLangID() const {
    return gVLangID;
}

}  // namespace qorvel::fw::vcomp
