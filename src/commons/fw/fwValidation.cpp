#include "commons/fw/fwValidation.h"

#include "commons/fw/fwPage.h"
#include "commons/qorvelComn_Strings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

bool isAscii(std::string_view name) {
    unsigned char any = 0;
    for (char c : name)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

}  // namespace

size_t fwLinkComponentGeneratedParamHolder::AsciiCaseHash::operator()(
    std::string_view name) const noexcept {
    // Eight bytes at a time, lower-cased in the word (ASCII names only: the upper bit of every
    // byte is clear, so the additions below never carry into the next byte).
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ name.size();
    for (size_t at = 0; at < name.size(); at += 8) {
        uint64_t w = 0;
        std::memcpy(&w, name.data() + at, std::min<size_t>(8, name.size() - at));
        const uint64_t atLeastA = w + (0x80 - 'A') * kOnes;
        const uint64_t aboveZ = w + (0x80 - 'Z' - 1) * kOnes;
        w |= ((atLeastA & ~aboveZ) & (0x80 * kOnes)) >> 2;
        h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    }
    return static_cast<size_t>(h);
}

bool fwLinkComponentGeneratedParamHolder::AsciiCaseEqual::operator()(
    std::string_view a, std::string_view b) const noexcept {
    // A component registers under its own spelling each time: the exact comparison decides
    // most questions at memcmp speed.
    return a.size() == b.size() && (a == b || commons::qorvelComn::equalsIgnoreCaseAscii(a, b));
}

void fwLinkComponentGeneratedParamHolder::registerComponentGenerateForParam(
    const std::string& fullName, bool isMultiNamed) {
    const bool ascii = isAscii(fullName);
    if (!ascii || gHasNonAsciiEntry) {
        for (const auto& e : gHolderOL) {
            if (e.gComponentFullName &&
                commons::qorvelComn::equalsIgnoreCase(*e.gComponentFullName, fullName))
                return;
        }
    }
    if (ascii) {
        const auto [at, inserted] = gFolded.insert(FoldedKey{fullName, isMultiNamed});
        if (!inserted)
            return;
        try {
            gHolderOL.push_back(fwLinkComponentGeneratedParam{fullName, isMultiNamed});
        } catch (...) {
            gFolded.erase(at);
            throw;
        }
        at->name = *gHolderOL.back().gComponentFullName;
    } else {
        gHasNonAsciiEntry = true;
        gHolderOL.push_back(fwLinkComponentGeneratedParam{fullName, isMultiNamed});
    }
    if (isMultiNamed)
        gMultiNamed.push_back(gHolderOL.size() - 1);
}

bool fwLinkComponentGeneratedParamHolder::wasComponentGenerated(
    const std::string& paramName) const {
    for (size_t i : gMultiNamed) {
        const std::string& name = *gHolderOL[i].gComponentFullName;
        if (paramName.starts_with(name) &&
            std::string_view(paramName).substr(name.size()).starts_with("_V"))
            return true;
    }
    if (!gHasNonAsciiEntry && isAscii(paramName)) {
        const auto found = gFolded.find(std::string_view(paramName));
        return found != gFolded.end() && !found->isMultiNamed;
    }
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
