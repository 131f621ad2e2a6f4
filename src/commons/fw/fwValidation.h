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
#include <unordered_set>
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
    // A view of an entry's name (entries never move) and the entry's kind. The view is repointed
    // only to an equal name, so the set's order never changes.
    struct FoldedKey {
        mutable std::string_view name;
        bool isMultiNamed = false;
    };
    // Hash and equality of ASCII names ignoring case, so that a lookup needs no folded copy.
    struct AsciiCaseHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const noexcept;
        size_t operator()(const FoldedKey& key) const noexcept { return (*this)(key.name); }
    };
    struct AsciiCaseEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept;
        bool operator()(const FoldedKey& a, const FoldedKey& b) const noexcept {
            return (*this)(a.name, b.name);
        }
        bool operator()(const FoldedKey& a, std::string_view b) const noexcept {
            return (*this)(a.name, b);
        }
        bool operator()(std::string_view a, const FoldedKey& b) const noexcept {
            return (*this)(a, b.name);
        }
    };

    std::deque<fwLinkComponentGeneratedParam> gHolderOL;
    // Fast path for ASCII names (request names are): the names of all ASCII entries ignoring
    // case, with their kind, and the positions of the multi-named entries. Any non-ASCII entry
    // sends every question to the scan of the list, whose comparison knows Unicode case.
    std::unordered_set<FoldedKey, AsciiCaseHash, AsciiCaseEqual> gFolded;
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
