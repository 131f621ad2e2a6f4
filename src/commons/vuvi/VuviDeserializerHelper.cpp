/*
 * Cuts a Vuvi document into tokens once, then hands them out through a single moving index.
 * returnToken steps that index back, so a caller can look at a token and leave it for the next
 * read. verifyHeader consumes the first token, so it has to run before other reads.
 */
#include "commons/vuvi/VuviDeserializerHelper.h"

#include "commons/qorvelComn_Strings.h"
#include "commons/vuvi/VuviComn.h"
#include "commons/vuvi/VuviDeserializationException.h"

namespace qorvel::vuvi {

// For example "VUVI1|{|a}" becomes the six tokens VUVI1, |, {, |, a and }. Two delimiters side by
// side leave no empty token between them.
VuviDeserializerHelper::VuviDeserializerHelper(std::string_view text) : gText(text) {
    const std::string_view all(gText);
    size_t runStart = std::string_view::npos;
    for (size_t i = 0; i < all.size(); ++i) {
        const char c = all[i];
        if (c == '|' || c == '{' || c == '}') {
            if (runStart != std::string_view::npos) {
                gTokensOL.push_back(all.substr(runStart, i - runStart));
                runStart = std::string_view::npos;
            }
            gTokensOL.push_back(all.substr(i, 1));
        } else if (runStart == std::string_view::npos) {
            runStart = i;
        }
    }
    if (runStart != std::string_view::npos)
        gTokensOL.push_back(all.substr(runStart));
}

std::optional<std::string_view> VuviDeserializerHelper::getNextToken() {
    // The index starts at -1, so the sum is not negative before the cast; without tokens 0 >= 0
    // ends the reading at once.
    if (static_cast<size_t>(gLastGivenTokenIndex + 1) >= gTokensOL.size())
        return std::nullopt;
    return gTokensOL[static_cast<size_t>(++gLastGivenTokenIndex)];
}

void VuviDeserializerHelper::returnToken() {
    if (gLastGivenTokenIndex >= 0)
        --gLastGivenTokenIndex;
}

void VuviDeserializerHelper::verifyHeader() {
    const auto t = getNextToken();
    if (!t)
        throw VuviDeserializationException("Null string - not an argo data");
    if (!commons::qorvelComn::equalsIgnoreCase(*t, VuviComn::ARGOSERIALIZATIONVERSION_1))
        throw VuviDeserializationException("Invalid Vuvi version number");
}

}  // namespace qorvel::vuvi
