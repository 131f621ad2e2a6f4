// Descriptions of settings: internal name, display name, description, display position and a
// typed default. create() registers the new definition in the caller's owner map (when one
// is given) under its internal name, replacing an earlier one of that name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace qorvel::settingshandling {

// Declared ahead because the map alias below names it before the class is complete.
class qvSettingDefn;
// Internal name (exact, case included) to definition.
using qvSettingDefnMap = std::unordered_map<std::string, std::shared_ptr<qvSettingDefn>>;

// Base of the typed definitions, usable alone for a setting without a default. The constructor
// that takes the fields is protected, so callers obtain new definitions from create, already held
// by a shared_ptr.
class qvSettingDefn {
public:
    // Copied as the map key at registration; changing it afterwards leaves the entry under the old
    // name.
    std::string InternalName;
    std::string DisplayName;
    std::string Description;
    int32_t SortOrder = 0;

    static std::shared_ptr<qvSettingDefn> create(std::string internalName, std::string displayName,
                                                 std::string description, qvSettingDefnMap* owner,
                                                 int32_t sortOrder) {
        // Plain new, since std::make_shared could not reach the protected constructor.
        std::shared_ptr<qvSettingDefn> d(new qvSettingDefn(
            std::move(internalName), std::move(displayName), std::move(description), sortOrder));
        registerIn(owner, d);
        return d;
    }
    virtual ~qvSettingDefn() = default;

protected:
    qvSettingDefn(std::string internalName, std::string displayName, std::string description,
                  int32_t sortOrder)
        : InternalName(std::move(internalName)),
          DisplayName(std::move(displayName)),
          Description(std::move(description)),
          SortOrder(sortOrder) {}

    // The map shares ownership with the caller. A replaced definition lives on while someone else
    // still holds it; with a null owner nothing is registered.
    static void registerIn(qvSettingDefnMap* owner, const std::shared_ptr<qvSettingDefn>& d) {
        if (owner)
            (*owner)[d->InternalName] = d;
    }
};

// Self is the concrete class deriving from this template, which lets create build and return that
// class rather than the base. This create hides the one inherited from qvSettingDefn.
template <class Self, class T>
class qvSettingDefnTyped : public qvSettingDefn {
public:
    T gDefaultValue;

    static std::shared_ptr<Self> create(std::string internalName, std::string displayName,
                                        std::string description, T defaultValue,
                                        qvSettingDefnMap* owner, int32_t sortOrder) {
        // Reaches the protected constructor that Self inherits, which works because
        // QV_SETTING_DEFN makes this template a friend of Self.
        std::shared_ptr<Self> d(new Self(std::move(internalName), std::move(displayName),
                                         std::move(description), std::move(defaultValue),
                                         sortOrder));
        registerIn(owner, d);
        return d;
    }

protected:
    qvSettingDefnTyped(std::string internalName, std::string displayName, std::string description,
                       T defaultValue, int32_t sortOrder)
        : qvSettingDefn(std::move(internalName), std::move(displayName), std::move(description),
                        sortOrder),
          gDefaultValue(std::move(defaultValue)) {}
};

// Defines one concrete class per value type; for example, qvSettingDefnInt keeps its default as
// int32_t.
#define QV_SETTING_DEFN(Name, Type)                               \
    class Name : public qvSettingDefnTyped<Name, Type> {          \
        friend class qvSettingDefnTyped<Name, Type>;              \
        using qvSettingDefnTyped<Name, Type>::qvSettingDefnTyped; \
    };

// A kind added here must also be added to definitionOf in qvSettingDefnComparator.cpp, or the
// comparator's std::any overload throws for it.
QV_SETTING_DEFN(qvSettingDefnBoolean, bool)
QV_SETTING_DEFN(qvSettingDefnDouble, double)
QV_SETTING_DEFN(qvSettingDefnFloat, float)
QV_SETTING_DEFN(qvSettingDefnInt, int32_t)
QV_SETTING_DEFN(qvSettingDefnLong, int64_t)
QV_SETTING_DEFN(qvSettingDefnString, std::string)

#undef QV_SETTING_DEFN

}  // namespace qorvel::settingshandling
