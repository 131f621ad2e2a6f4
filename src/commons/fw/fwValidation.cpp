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

void fwLinkComponentGeneratedParamHolder::registerComponentGenerateForParam(
    const std::string& fullName, bool isMultiNamed) {
    for (const auto& e : gHolderOL) {
        if (e.gComponentFullName &&
            commons::qorvelComn::equalsIgnoreCase(*e.gComponentFullName, fullName))
            return;
    }
    gHolderOL.push_back(fwLinkComponentGeneratedParam{fullName, isMultiNamed});
}

bool fwLinkComponentGeneratedParamHolder::wasComponentGenerated(
    const std::string& paramName) const {
    for (const auto& e : gHolderOL) {
        if (!e.gComponentFullName)
            continue;
        if (e.gIsMultiNamed) {
            if (paramName.starts_with(*e.gComponentFullName + "_V"))
                return true;
        } else if (commons::qorvelComn::equalsIgnoreCase(*e.gComponentFullName, paramName)) {
            return true;
        }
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
