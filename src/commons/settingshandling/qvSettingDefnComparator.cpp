/*
 * Compares setting definitions by position, given either as pointers or wrapped in std::any. The
 * std::any overload refuses empty objects, unpacks both through definitionOf and passes the raw
 * pointers to the pointer overload, which does the null check and the comparison. The unpacked
 * pointers are borrowed, so the wrapped objects must keep their definitions alive during the call.
 */
#include "commons/settingshandling/qvSettingDefnComparator.h"

#include <boost/core/demangle.hpp>

namespace qorvel::settingshandling {

namespace {

// std::any_cast matches the exact stored type and knows no derived-to-base conversion, so each
// class is tried in four holder forms. True means the type matched; out may still be null.
template <class T>
bool take(const std::any& a, const qvSettingDefn*& out) {
    if (const auto* p = std::any_cast<std::shared_ptr<T>>(&a)) {
        out = p->get();
        return true;
    }
    if (const auto* p = std::any_cast<std::shared_ptr<const T>>(&a)) {
        out = p->get();
        return true;
    }
    if (const auto* p = std::any_cast<T*>(&a)) {
        out = *p;
        return true;
    }
    if (const auto* p = std::any_cast<const T*>(&a)) {
        out = *p;
        return true;
    }
    return false;
}

// The definition held, or throws for another kind; null for an empty object.
const qvSettingDefn* definitionOf(const std::any& a, const char* which) {
    const qvSettingDefn* d = nullptr;
    if (!a.has_value())
        return nullptr;
    if (take<qvSettingDefn>(a, d) || take<qvSettingDefnBoolean>(a, d) ||
        take<qvSettingDefnDouble>(a, d) || take<qvSettingDefnFloat>(a, d) ||
        take<qvSettingDefnInt>(a, d) || take<qvSettingDefnLong>(a, d) ||
        take<qvSettingDefnString>(a, d))
        return d;
    throw std::logic_error(std::string("qvSettingDefnComparator received ") + which +
                           " of invalid type " + boost::core::demangle(a.type().name()));
}

}  // namespace

int32_t qvSettingDefnComparator::compare(const qvSettingDefn* o1, const qvSettingDefn* o2) const {
    if (!o1)
        throw std::invalid_argument("o1 was null in comparison. There may be a null setting defn");
    if (!o2)
        throw std::invalid_argument("o2 was null in comparison. There may be a null setting defn");
    // Compared rather than subtracted, as a difference of two int32_t values can overflow.
    if (o1->SortOrder < o2->SortOrder)
        return -1;
    if (o1->SortOrder > o2->SortOrder)
        return 1;
    // Definitions with different names but one SortOrder are equivalent here, so std::sort may
    // leave them in either order.
    return 0;
}

int32_t qvSettingDefnComparator::compare(const std::any& o1, const std::any& o2) const {
    // Both emptiness checks precede unpacking, so an empty o2 is reported ahead of an o1 of the
    // wrong type.
    if (!o1.has_value())
        throw std::invalid_argument("o1 was null in comparison. There may be a null setting defn");
    if (!o2.has_value())
        throw std::invalid_argument("o2 was null in comparison. There may be a null setting defn");
    const qvSettingDefn* a = definitionOf(o1, "o1");
    const qvSettingDefn* b = definitionOf(o2, "o2");
    // A null pointer held inside a non-empty object gets this far and is refused by the pointer
    // overload.
    return compare(a, b);
}

}  // namespace qorvel::settingshandling
