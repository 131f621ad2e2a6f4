#include "commons/fw/fwValidation.h"

#include "commons/fw/fwPage.h"
#include "commons/qorvelComn_Strings.h"

namespace qorvel::fw {

const fwValidationError* fwValidationErrorList::getErrorObjectForComponent(
    const fwPageComponent* component) const {
    if (!component)
        return nullptr;
    for (const auto& e : gErrorsOL) {
        if (e.gErrorComponent == component)
            return &e;
    }
    return nullptr;
}

namespace {

// The name lower-cased, when it is all ASCII.
bool foldAscii(const std::string& name, std::string& folded) {
    folded.resize(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80)
            return false;
        folded[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return true;
}

}  // namespace

void fwLinkComponentGeneratedParamHolder::registerComponentGenerateForParam(
    const std::string& fullName, bool isMultiNamed) {
    std::string folded;
    const bool ascii = foldAscii(fullName, folded);
    if (ascii && !gHasNonAsciiEntry) {
        if (gFoldedAll.count(folded))
            return;
    } else {
        for (const auto& e : gHolderOL) {
            if (e.gComponentFullName &&
                commons::qorvelComn::equalsIgnoreCase(*e.gComponentFullName, fullName))
                return;
        }
    }
    if (ascii) {
        gFoldedAll.insert(folded);
        if (!isMultiNamed)
            gFoldedExact.insert(folded);
    } else {
        gHasNonAsciiEntry = true;
    }
    if (isMultiNamed)
        gMultiNamed.push_back(gHolderOL.size());
    gHolderOL.push_back(fwLinkComponentGeneratedParam{fullName, isMultiNamed});
}

bool fwLinkComponentGeneratedParamHolder::wasComponentGenerated(
    const std::string& paramName) const {
    for (size_t i : gMultiNamed) {
        if (paramName.starts_with(*gHolderOL[i].gComponentFullName + "_V"))
            return true;
    }
    std::string folded;
    if (!gHasNonAsciiEntry && foldAscii(paramName, folded))
        return gFoldedExact.count(folded) > 0;
    for (const auto& e : gHolderOL) {
        if (e.gComponentFullName && !e.gIsMultiNamed &&
            commons::qorvelComn::equalsIgnoreCase(*e.gComponentFullName, paramName))
            return true;
    }
    return false;
}

void fwLinkComponentGeneratedParamHolder::populateFromProc(const fwPage& page) {
    for (const fwPageComponent* c : page.getDeclaredComponents()) {
        if (!c)
            continue;
        if (c->isContainerComponent())
            c->onRegisterComponents(*this);
        else
            registerComponentGenerateForParam(c->getFullName(), c->isMultiNamedComponent());
    }
}

}  // namespace qorvel::fw
