// Sorts objects of one registered class by one of its public fields, registered with its
// member, in ascending order, stably. Absent values sort first.
#pragma once

#include "commons/qvReflection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::commons {

class qvReflectionSorterComparator {
public:
    // Throws qvNoSuchFieldError (message: the field name) when the class has no public field
    // of that name, its own, an interface's or a superclass's.
    qvReflectionSorterComparator(const qvClass& toSortClass, std::string sortFieldName);
    virtual ~qvReflectionSorterComparator() = default;

    // Null or foreign objects throw qvClassCastError; values of different or unsupported
    // kinds, or a field registered without its member, throw qorvelError.
    virtual int32_t compare(const qvObject* o1, const qvObject* o2) const;
    virtual int32_t compareWithTypecast(const qvFieldValue& v1, const qvFieldValue& v2) const;
    virtual std::string getToSortClassName() const { return gToSortClassName; }
    virtual std::string getToSortFieldName() const { return gSortFieldName; }
    // Same class name and field name.
    virtual bool equals(const qvReflectionSorterComparator& other) const {
        return gToSortClassName == other.gToSortClassName && gSortFieldName == other.gSortFieldName;
    }

private:
    const qvClass& gToSortClass;
    std::string gToSortClassName;
    std::string gSortFieldName;
    const qvField* gSortField;
};

class qvReflectionSorter {
public:
    // Sorts the whole array in place. When a comparison fails the array is left as it was.
    static void sort(std::vector<qvObjectPtr>& array, const qvClass& toSortClass,
                     std::string_view fieldName);

private:
    qvReflectionSorter() = default;
};

// A pair of field name and direction; the sorter itself always sorts ascending.
class qvReflectionSorterComparatorFieldDefn {
public:
    std::optional<std::string> gFieldName;
    bool gAscending = false;
};

// Hands out two texts alternately, the first one first.
class qvValueToggler {
public:
    qvValueToggler(std::string valueFalse, std::string valueTrue)
        : gValueFalse(std::move(valueFalse)), gValueTrue(std::move(valueTrue)) {}
    virtual ~qvValueToggler() = default;

    // The value handed out last; "" before the first.
    virtual std::string getEarlierValue() const { return gEarlierResult; }
    virtual std::string getValue() {
        gEarlierResult = gToggleValue ? gValueTrue : gValueFalse;
        gToggleValue = !gToggleValue;
        return gEarlierResult;
    }
    // The next getValue returns the first value again.
    virtual void reset() { gToggleValue = false; }

private:
    std::string gValueFalse;
    std::string gValueTrue;
    std::string gEarlierResult;
    bool gToggleValue = false;
};

}  // namespace qorvel::commons
