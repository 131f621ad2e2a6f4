/*
 * Finds the error recorded for a component, and keeps the set of request names that a page's
 * components generate. populateFromProc fills that set and wasComponentGenerated answers from it.
 * Entries live in one list; ASCII ones are also reached through a hash table whose slots point at
 * the strings in that list. Once a non-ASCII name is registered, registering and asking both scan
 * the list.
 */
#include "commons/fw/fwValidation.h"

#include "commons/fw/fwPage.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qvWords.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qorvel::fw {

// The result points into gErrorsOL, so a later registerError may leave it dangling.
const fwValidationError* fwValidationErrorList::getErrorObjectForComponent(
    const fwPageComponent* component) const {
    // Without this, null would match an error recorded with a null component.
    if (!component)
        return nullptr;
    for (const auto& e : gErrorsOL) {
        if (e.gErrorComponent == component)
            return &e;
    }
    return nullptr;
}

namespace {

using commons::kWordHighBits;
using commons::kWordOnes;
using commons::loadWord;

// A hash of a name that ignores ASCII case, and whether the name is ASCII, in one pass.
struct FoldedHash {
    uint64_t hash;
    bool ascii;
};

FoldedHash foldedHash(std::string_view name) noexcept {
    const char* p = name.data();
    const size_t n = name.size();
    // The length goes into the seed because a short last word is padded with zeros.
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
    uint64_t any = 0;
    // Lower-cased in the word: for ASCII bytes the additions never carry into the next byte
    // (a non-ASCII name's hash is never used).
    auto mix = [&](uint64_t w) {
        any |= w;
        // Adding 0x3F sets a byte's top bit from 'A' (0x41) on, adding 0x25 from '[' (0x5B) on.
        // For A to Z only the first is set, and 0x80 >> 2 is 0x20, which turns 0x41 into 0x61.
        const uint64_t atLeastA = w + (0x80 - 'A') * kWordOnes;
        const uint64_t aboveZ = w + (0x80 - 'Z' - 1) * kWordOnes;
        w |= ((atLeastA & ~aboveZ) & kWordHighBits) >> 2;
        h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    };
    size_t at = 0;
    for (; n - at >= 8; at += 8)
        mix(loadWord(p + at));
    if (const size_t rest = n - at; rest > 0) {
        // For n = 11, rest is 3: bytes 3 to 10 are loaded and shifted by 40 bits, leaving bytes 8
        // to 10.
        if (n >= 8) {
            // The last eight bytes, shifted so only the ones not yet mixed are left.
            mix(loadWord(p + n - 8) >> (8 * (8 - rest)));
        } else {
            uint64_t w = 0;
            for (size_t i = 0; i < rest; ++i)
                w |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
            mix(w);
        }
    }
    return {h, (any & kWordHighBits) == 0};
}

bool equalsFolded(std::string_view a, std::string_view b) noexcept {
    // A component registers under its own spelling each time: the exact comparison decides
    // most questions at memcmp speed.
    return a.size() == b.size() && (a == b || commons::qorvelComn::equalsIgnoreCaseAscii(a, b));
}

// Room for a page's worth of names before the first growth.
constexpr size_t kFirstSlots = 32;

}  // namespace

// Needs a non-empty table, as the mask comes from its size; the probe ends only at a match or a
// free slot.
size_t fwLinkComponentGeneratedParamHolder::slotOf(std::string_view name, uint64_t hash) const {
    const size_t mask = gFolded.size() - 1;
    const auto tag = static_cast<uint32_t>(hash >> 32);
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
        const FoldedSlot& s = gFolded[i];
        if (s.name == nullptr || (s.hashTag == tag && equalsFolded(*s.name, name)))
            return i;
    }
}

// A wider mask moves entries, so each is placed anew. Its hash is computed again because a slot
// keeps only the upper half.
void fwLinkComponentGeneratedParamHolder::growFolded() {
    std::vector<FoldedSlot> old(gFolded.empty() ? kFirstSlots : gFolded.size() * 2);
    old.swap(gFolded);
    for (const FoldedSlot& s : old) {
        if (s.name != nullptr)
            gFolded[slotOf(*s.name, foldedHash(*s.name).hash)] = s;
    }
}

void fwLinkComponentGeneratedParamHolder::registerComponentGenerateForParam(
    const std::string& fullName, bool isMultiNamed) {
    const FoldedHash folded = foldedHash(fullName);
    if (!folded.ascii || gHasNonAsciiEntry) {
        for (const auto& e : gHolderOL) {
            if (e.gComponentFullName &&
                commons::qorvelComn::equalsIgnoreCase(*e.gComponentFullName, fullName))
                return;
        }
    }
    if (folded.ascii) {
        // Grown before slotOf, which needs a free slot: an empty table gets 32 slots, which take
        // 24 entries (96 > 96 is false); the 25th doubles it.
        if ((gFoldedUsed + 1) * 4 > gFolded.size() * 3)
            growFolded();
        FoldedSlot& slot = gFolded[slotOf(fullName, folded.hash)];
        if (slot.name != nullptr)
            return;
        gHolderOL.push_back(fwLinkComponentGeneratedParam{fullName, isMultiNamed});
        // Points at the stored copy, since fullName belongs to the caller.
        slot = FoldedSlot{&*gHolderOL.back().gComponentFullName,
                          static_cast<uint32_t>(folded.hash >> 32), isMultiNamed};
        ++gFoldedUsed;
    } else {
        gHasNonAsciiEntry = true;
        gHolderOL.push_back(fwLinkComponentGeneratedParam{fullName, isMultiNamed});
    }
    if (isMultiNamed)
        gMultiNamed.push_back(gHolderOL.size() - 1);
}

bool fwLinkComponentGeneratedParamHolder::wasComponentGenerated(
    const std::string& paramName) const {
    // A multi-named "item" claims "item_V2" but not "item" itself, hence the kind test in both
    // lookups below.
    for (size_t i : gMultiNamed) {
        const std::string& name = *gHolderOL[i].gComponentFullName;
        if (paramName.starts_with(name) &&
            std::string_view(paramName).substr(name.size()).starts_with("_V"))
            return true;
    }
    if (!gHasNonAsciiEntry) {
        if (const FoldedHash folded = foldedHash(paramName); folded.ascii) {
            if (gFolded.empty())
                return false;
            const FoldedSlot& found = gFolded[slotOf(paramName, folded.hash)];
            return found.name != nullptr && !found.isMultiNamed;
        }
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
        // A container registers its names itself, through this same holder.
        if (c->isContainerComponent())
            c->onRegisterComponents(*this);
        else
            registerComponentGenerateForParam(c->getFullName(), c->isMultiNamedComponent());
    }
}

}  // namespace qorvel::fw
