// Orders setting definitions by SortOrder alone (-1, 0, 1).
#pragma once

#include "commons/settingshandling/qvSettingDefn.h"

#include <any>
#include <cstdint>
#include <stdexcept>

namespace qorvel::settingshandling {

class qvSettingDefnComparator {
public:
    // Null definitions throw std::invalid_argument "o1 was null in comparison. There may be a
    // null setting defn" (o2 likewise).
    int32_t compare(const qvSettingDefn* o1, const qvSettingDefn* o2) const;
    // Objects of any kind: empty is null; a definition is held as a pointer or shared_ptr to
    // qvSettingDefn (or one of the typed classes); anything else throws std::logic_error
    // "qvSettingDefnComparator received o1 of invalid type <class>".
    int32_t compare(const std::any& o1, const std::any& o2) const;

    bool operator()(const std::shared_ptr<qvSettingDefn>& a,
                    const std::shared_ptr<qvSettingDefn>& b) const {
        return compare(a.get(), b.get()) < 0;
    }
};

}  // namespace qorvel::settingshandling
