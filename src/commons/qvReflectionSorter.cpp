/*
 * Orders objects by the value that one reflected field holds. The sort builds a comparator, which
 * looks the field up once and rejects an unknown name, then stable-sorts a copy of the array with
 * it. For each pair, compare checks both objects, reads the field from each and hands the values
 * to compareWithTypecast, which settles absent values first and then picks an ordering by the kind
 * both share. Failures travel as exceptions through the sort to the caller.
 */
#include "commons/qvReflectionSorter.h"

#include "commons/qorvelError.h"
#include "commons/qvBString_Charsets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qorvel::commons {

namespace {

template <class T>
int32_t order(T a, T b) {
    // Compares rather than subtracts, since a difference of two int64_t values can overflow or
    // lose its sign when cut to int32_t. For bool, false comes before true.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// -0.0 below +0.0, NaN above everything and equal to NaN.
template <class F>
int32_t floatOrder(F a, F b) {
    if (a < b)
        return -1;
    if (a > b)
        return 1;
    // Reached when neither value is less or greater: they are equal, or at least one is NaN.
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb)
        return na == nb ? 0 : (na ? 1 : -1);
    const bool sa = std::signbit(a), sb = std::signbit(b);
    return sa == sb ? 0 : (sa ? -1 : 1);
}

int32_t textOrder(const std::string& a, const std::string& b) {
    // Compares UTF-16 code units, not UTF-8 bytes: U+1F600 starts with the unit D83D and so sorts
    // before U+FF5E, while byte order would put it after.
    const std::u16string ua = charsets::toUtf16(a), ub = charsets::toUtf16(b);
    const size_t n = std::min(ua.size(), ub.size());
    for (size_t i = 0; i < n; ++i)
        if (ua[i] != ub[i])
            return static_cast<int32_t>(ua[i]) - static_cast<int32_t>(ub[i]);
    return static_cast<int32_t>(ua.size()) - static_cast<int32_t>(ub.size());
}

}  // namespace

// The class is held by reference and must outlive the comparator. The lookup reads the member
// gSortFieldName, as the parameter has been moved from by then; this relies on the name being
// declared before gSortField.
qvReflectionSorterComparator::qvReflectionSorterComparator(const qvClass& toSortClass,
                                                           std::string sortFieldName)
    : gToSortClass(toSortClass),
      gToSortClassName(toSortClass.getName()),
      gSortFieldName(std::move(sortFieldName)),
      gSortField(toSortClass.getField(gSortFieldName)) {
    if (!gSortField)
        throw qvNoSuchFieldError(gSortFieldName);
}

int32_t qvReflectionSorterComparator::compare(const qvObject* o1, const qvObject* o2) const {
    if (!o1 || !o2)
        throw qvClassCastError("One of the " + gToSortClassName +
                               " objects was null in qvReflectionSorterComparator" + ", class " +
                               gToSortClassName + ", field " + gSortFieldName);
    if (!gToSortClass.isAssignableFrom(o1->getClass()) ||
        !gToSortClass.isAssignableFrom(o2->getClass()))
        throw qvClassCastError("One of the " + gToSortClassName + " objects was not a " +
                               gToSortClassName + " object");
    qvFieldValue v1, v2;
    try {
        v1 = gSortField->get(*o1);
        v2 = gSortField->get(*o2);
    } catch (const qvClassCastError&) {
        // Passes through unwrapped, while other standard exceptions are carried inside a
        // qorvelError.
        throw;
    } catch (const std::exception&) {
        throw qorvelError(std::current_exception());
    }
    return compareWithTypecast(v1, v2);
}

int32_t qvReflectionSorterComparator::compareWithTypecast(const qvFieldValue& v1,
                                                          const qvFieldValue& v2) const {
    // Absence is settled before the kinds are compared, so absent against a number gives -1
    // instead of a mismatch error.
    const bool absent1 = std::holds_alternative<std::monostate>(v1);
    const bool absent2 = std::holds_alternative<std::monostate>(v2);
    if (absent1 && absent2)
        return 0;
    if (absent1)
        return -1;
    if (absent2)
        return 1;
    // No conversion between kinds: an int32_t 5 against an int64_t 5 falls through to the throw.
    if (v1.index() == v2.index()) {
        if (auto a = std::get_if<int32_t>(&v1))
            return order(*a, std::get<int32_t>(v2));
        if (auto a = std::get_if<std::string>(&v1))
            return textOrder(*a, std::get<std::string>(v2));
        if (auto a = std::get_if<int64_t>(&v1))
            return order(*a, std::get<int64_t>(v2));
        if (auto a = std::get_if<char16_t>(&v1))
            return static_cast<int32_t>(*a) - static_cast<int32_t>(std::get<char16_t>(v2));
        if (auto a = std::get_if<float>(&v1))
            return floatOrder(*a, std::get<float>(v2));
        if (auto a = std::get_if<double>(&v1))
            return floatOrder(*a, std::get<double>(v2));
        // Both sides are widened first, so the difference fits: -128 against 127 gives -255.
        if (auto a = std::get_if<int8_t>(&v1))
            return static_cast<int32_t>(*a) - static_cast<int32_t>(std::get<int8_t>(v2));
        if (auto a = std::get_if<int16_t>(&v1))
            return static_cast<int32_t>(*a) - static_cast<int32_t>(std::get<int16_t>(v2));
        if (auto a = std::get_if<bool>(&v1))
            return order(*a, std::get<bool>(v2));
        if (auto a = std::get_if<qvDateValue>(&v1))
            return order(a->ms, std::get<qvDateValue>(v2).ms);
    }
    throw qorvelError(
        "The class types either dont match, or is unsupported  when comparing for  class " +
        gToSortClassName + ", field " + gSortFieldName);
}

void qvReflectionSorter::sort(std::vector<qvObjectPtr>& array, const qvClass& toSortClass,
                              std::string_view fieldName) {
    const qvReflectionSorterComparator comparator(toSortClass, std::string(fieldName));
    // A throwing comparison can leave the sorted range half rearranged, so only this copy is
    // exposed to it.
    std::vector<qvObjectPtr> sorted = array;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&comparator](const qvObjectPtr& a, const qvObjectPtr& b) {
                         return comparator.compare(a.get(), b.get()) < 0;
                     });
    array = std::move(sorted);
}

}  // namespace qorvel::commons
