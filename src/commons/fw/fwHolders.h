// Page-state holders: typed handles of one per-user value kept in the web session under a
// fixed key (class prefix + owner + "_" + name). The owner is a given text or a page's full
// class name. Every read or write is one session attribute access through the request's link.
//
// Holders are immutable after construction and shared by all request threads; concurrent
// access to one user's values is the session's business.
#pragma once

#include "commons/ByRefBoolean.h"
#include "commons/ByRefDouble.h"
#include "commons/ByRefFloat.h"
#include "commons/ByRefInt.h"
#include "commons/ByRefObject.h"
#include "commons/ByRefString.h"
#include "commons/fw/fwBrowserLink.h"

#include <any>
#include <cstdint>
#include <string>

namespace qorvel::fw {

class fwPage;

// The common part: the key, and a read that tells unset, mismatched and present apart.
class fwHolderBase {
public:
    [[nodiscard]] const std::string& getKey() const { return gKey; }

protected:
    fwHolderBase(const char* prefix, const std::string& owner, const std::string& name)
        : gKey(std::string(prefix) + owner + "_" + name) {}
    fwHolderBase(const char* prefix, const fwPage& page, const std::string& name);

    // The stored value when it is a T; mismatch reported with report + key.
    template <class T>
    bool readTyped(fwBrowserLink& link, const char* report, T& out) const {
        std::any v = link.getSessionAttribute(gKey);
        if (!v.has_value())
            return false;
        if (const T* p = std::any_cast<T>(&v)) {
            out = *p;
            return true;
        }
        reportMismatch(report);
        return false;
    }
    void reportMismatch(const char* report) const;

    std::string gKey;
};

class fwStringHolder : public fwHolderBase {
public:
    fwStringHolder(const fwPage& page, const std::string& name)
        : fwHolderBase("KCSH_", page, name) {}
    fwStringHolder(const std::string& owner, const std::string& name)
        : fwHolderBase("KCSH_", owner, name) {}
    bool getString(fwBrowserLink& link, commons::ByRefString& out) const;
    [[nodiscard]] std::string getString(fwBrowserLink& link) const;
    [[nodiscard]] std::string getStringSafe(fwBrowserLink& link) const;
    void setString(fwBrowserLink& link, const std::string& value) const;
};

class fwBooleanHolder : public fwHolderBase {
public:
    fwBooleanHolder(const fwPage& page, const std::string& name, bool defaultValue = false)
        : fwHolderBase("KCBH_", page, name), gDefaultValue(defaultValue) {}
    fwBooleanHolder(const std::string& owner, const std::string& name, bool defaultValue = false)
        : fwHolderBase("KCBH_", owner, name), gDefaultValue(defaultValue) {}
    bool getBoolean(fwBrowserLink& link, commons::ByRefBoolean& out) const;
    [[nodiscard]] bool getBoolean(fwBrowserLink& link) const;
    void setBoolean(fwBrowserLink& link, bool value) const;

    const bool gDefaultValue;
};

class fwIntHolder : public fwHolderBase {
public:
    fwIntHolder(const fwPage& page, const std::string& name) : fwHolderBase("KCIH_", page, name) {}
    fwIntHolder(const std::string& owner, const std::string& name)
        : fwHolderBase("KCIH_", owner, name) {}
    bool getInt(fwBrowserLink& link, commons::ByRefInt& out) const;
    [[nodiscard]] int32_t getInt(fwBrowserLink& link) const;
    [[nodiscard]] int32_t getIntSafe(fwBrowserLink& link) const { return getInt(link); }
    void setInt(fwBrowserLink& link, int32_t value) const;
};

// Shares its prefix with fwDoubleHolder: the two read each other's values as mismatches.
class fwFloatHolder : public fwHolderBase {
public:
    fwFloatHolder(const fwPage& page, const std::string& name)
        : fwHolderBase("KCFH_", page, name) {}
    fwFloatHolder(const std::string& owner, const std::string& name)
        : fwHolderBase("KCFH_", owner, name) {}
    bool getFloat(fwBrowserLink& link, commons::ByRefFloat& out) const;
    [[nodiscard]] float getFloat(fwBrowserLink& link) const;
    [[nodiscard]] float getFloatSafe(fwBrowserLink& link) const { return getFloat(link); }
    void setFloat(fwBrowserLink& link, float value) const;
};

class fwDoubleHolder : public fwHolderBase {
public:
    fwDoubleHolder(const fwPage& page, const std::string& name)
        : fwHolderBase("KCFH_", page, name) {}
    fwDoubleHolder(const std::string& owner, const std::string& name)
        : fwHolderBase("KCFH_", owner, name) {}
    bool getDouble(fwBrowserLink& link, commons::ByRefDouble& out) const;
    [[nodiscard]] double getDouble(fwBrowserLink& link) const;
    [[nodiscard]] double getDoubleSafe(fwBrowserLink& link) const { return getDouble(link); }
    void setDouble(fwBrowserLink& link, double value) const;
};

// Any object, without a type check.
class fwObjectHolder : public fwHolderBase {
public:
    fwObjectHolder(const fwPage& page, const std::string& name)
        : fwHolderBase("KCOH_", page, name) {}
    fwObjectHolder(const std::string& owner, const std::string& name)
        : fwHolderBase("KCOH_", owner, name) {}
    [[nodiscard]] std::any getObject(fwBrowserLink& link) const {
        return link.getSessionAttribute(gKey);
    }
    void setObject(fwBrowserLink& link, std::any value) const {
        link.setSessionAttribute(gKey, std::move(value));
    }
};

// A page (pages live for the whole process; the session keeps a plain pointer).
class fwPageLinkHolder : public fwHolderBase {
public:
    fwPageLinkHolder(const fwPage& page, const std::string& name)
        : fwHolderBase("KCPH_", page, name) {}
    fwPageLinkHolder(const std::string& owner, const std::string& name)
        : fwHolderBase("KCPH_", owner, name) {}
    bool getPageLink(fwBrowserLink& link, commons::ByRefObject& out) const;
    [[nodiscard]] fwPage* getPageLink(fwBrowserLink& link) const;
    void setPageLink(fwBrowserLink& link, fwPage* page) const;
};

}  // namespace qorvel::fw
