// Per-request records of one page run: the validation errors that controls and pages record
// for a submitted form, the request names that the page's components generate (to tell them
// from foreign parameters, which the page passes through), and the per-component end-of-page
// script statements. Owned by one per-request context; one thread at a time, no locks.
#pragma once

#include "commons/StringList.h"
#include "commons/fw/fwPageComponent.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::fw {

class fwPage;

class fwValidationError {
public:
    fwValidationError(const fwPageComponent* component, std::string message)
        : gErrorComponent(component), gErrorMessage(std::move(message)) {}
    // Compared by identity; may be null. Not owned.
    const fwPageComponent* gErrorComponent;
    std::string gErrorMessage;
};

class fwValidationErrorList {
public:
    void registerError(const fwPageComponent* component, std::string message) {
        gErrorsOL.emplace_back(component, std::move(message));
    }
    // Throws std::out_of_range for an index outside the list.
    [[nodiscard]] const fwValidationError& getErrorObject(int32_t index) const {
        return gErrorsOL.at(static_cast<size_t>(index));
    }
    // The first error of this very component object; null when none (and for null).
    [[nodiscard]] const fwValidationError* getErrorObjectForComponent(
        const fwPageComponent* component) const;
    [[nodiscard]] bool validationErrorsPresent() const { return !gErrorsOL.empty(); }

private:
    std::vector<fwValidationError> gErrorsOL;
};

class fwLinkComponentGeneratedParam {
public:
    std::optional<std::string> gComponentFullName;
    bool gIsMultiNamed = false;
};

class fwLinkComponentGeneratedParamHolder {
public:
    // Appends unless an entry of that name (ignoring case) exists; it keeps its first kind.
    void registerComponentGenerateForParam(const std::string& fullName, bool isMultiNamed);
    // A multi-named entry claims every name starting with its name + "_V" (case-sensitive);
    // another entry claims its own name ignoring case.
    [[nodiscard]] bool wasComponentGenerated(const std::string& paramName) const;
    // Registers every component the page declared, in declaration order.
    void populateFromProc(const fwPage& page);
    [[nodiscard]] const std::deque<fwLinkComponentGeneratedParam>& entries() const {
        return gHolderOL;
    }

private:
    // A slot of the table of ASCII entries: the entry's name (entries never move), the upper
    // half of its folded hash and its kind; a null name marks a free slot. Sixteen bytes, so
    // a first table of 32 slots stays a small allocation.
    struct FoldedSlot {
        const std::string* name = nullptr;
        uint32_t hashTag = 0;
        bool isMultiNamed = false;
    };
    // The index of the slot holding a name equal to name ignoring ASCII case, or of the free
    // slot where it would go. The table is never full.
    [[nodiscard]] size_t slotOf(std::string_view name, uint64_t hash) const;
    void growFolded();

    std::deque<fwLinkComponentGeneratedParam> gHolderOL;
    // Fast path for ASCII names (request names are): an open-addressed table (a power of two
    // of slots, at most three quarters used, linear probing) of all ASCII entries ignoring
    // case, and the positions of the multi-named entries. Any non-ASCII entry sends every
    // question to the scan of the list, whose comparison knows Unicode case.
    std::vector<FoldedSlot> gFolded;
    size_t gFoldedUsed = 0;
    std::vector<size_t> gMultiNamed;
    bool gHasNonAsciiEntry = false;
};

class fwPendingEndForComponent {
public:
    std::string gComponentFullName;
    commons::StringList gPendingEndJavascriptForSetAll;
    commons::StringList gPendingEndJavascriptForClearAll;
};

}  // namespace qorvel::fw
