/*
 * Reads and writes single typed values in the web session. A setter wraps its value in a std::any
 * under the holder's key, and the matching getter unwraps it through readTyped, which succeeds
 * only for exactly the stored type. The getters with an out parameter return false for an unset or
 * mismatched value; the short forms build on the same read and turn both cases into a default. A
 * change of the type a setter stores must therefore be made in its getter too.
 */
#include "commons/fw/fwHolders.h"

#include "commons/fw/fwException.h"
#include "commons/fw/fwPage.h"
#include "commons/qorvelComn_Diagnostics.h"

namespace qorvel::fw {

// The page's class name becomes the owner part of the key, so a page my::Cart with an fwIntHolder
// named count uses KCIH_my::Cart_count. Renaming the class changes the key.
fwHolderBase::fwHolderBase(const char* prefix, const fwPage& page, const std::string& name)
    : fwHolderBase(prefix, page.getFullClassName(), name) {}

// The report texts end in a blank because the key follows directly; the message names the key but
// not the stored value.
void fwHolderBase::reportMismatch(const char* report) const {
    commons::qorvelComn::ierr(std::string(report) + gKey);
}

// On false, out keeps what the caller had in it; the value is read into a local first.
bool fwStringHolder::getString(fwBrowserLink& link, commons::ByRefString& out) const {
    std::string v;
    if (!readTyped(link, "Found a non-String object in fwStringHolder.getString ", v))
        return false;
    out.value = std::move(v);
    return true;
}

std::string fwStringHolder::getString(fwBrowserLink& link) const {
    commons::ByRefString out;
    return getString(link, out) ? out.value.value_or("") : std::string();
}

// Differs from getString only when the read raises fwObjectNotFoundException; other exceptions
// still reach the caller.
std::string fwStringHolder::getStringSafe(fwBrowserLink& link) const {
    try {
        return getString(link);
    } catch (const fwObjectNotFoundException&) {
        return std::string();
    }
}

void fwStringHolder::setString(fwBrowserLink& link, const std::string& value) const {
    link.setSessionAttribute(gKey, std::any(value));
}

bool fwBooleanHolder::getBoolean(fwBrowserLink& link, commons::ByRefBoolean& out) const {
    return readTyped(link, "Found a non-Boolean object in fwBooleanHolder.getBoolean ", out.value);
}

// The default covers an unset and a mismatched value alike; a stored false stays false even when
// the default is true.
bool fwBooleanHolder::getBoolean(fwBrowserLink& link) const {
    commons::ByRefBoolean out;
    return getBoolean(link, out) ? out.value : gDefaultValue;
}

void fwBooleanHolder::setBoolean(fwBrowserLink& link, bool value) const {
    link.setSessionAttribute(gKey, std::any(value));
}

bool fwIntHolder::getInt(fwBrowserLink& link, commons::ByRefInt& out) const {
    return readTyped(link, "Found a non-Integer object in fwIntHolder.getInt ", out.value);
}

int32_t fwIntHolder::getInt(fwBrowserLink& link) const {
    commons::ByRefInt out;
    return getInt(link, out) ? out.value : 0;
}

void fwIntHolder::setInt(fwBrowserLink& link, int32_t value) const {
    link.setSessionAttribute(gKey, std::any(value));
}

bool fwFloatHolder::getFloat(fwBrowserLink& link, commons::ByRefFloat& out) const {
    return readTyped(link, "Found a non-Float object in fwFloatHolder.getFloat ", out.value);
}

float fwFloatHolder::getFloat(fwBrowserLink& link) const {
    commons::ByRefFloat out;
    return getFloat(link, out) ? out.value : 0.0f;
}

void fwFloatHolder::setFloat(fwBrowserLink& link, float value) const {
    link.setSessionAttribute(gKey, std::any(value));
}

bool fwDoubleHolder::getDouble(fwBrowserLink& link, commons::ByRefDouble& out) const {
    return readTyped(link, "Found a non-Double object in fwDoubleHolder.getDouble ", out.value);
}

double fwDoubleHolder::getDouble(fwBrowserLink& link) const {
    commons::ByRefDouble out;
    return getDouble(link, out) ? out.value : 0.0;
}

void fwDoubleHolder::setDouble(fwBrowserLink& link, double value) const {
    link.setSessionAttribute(gKey, std::any(value));
}

// A stored null pointer counts as present: the result is true and out receives null. The short
// form below returns null for unset, mismatched and stored null alike.
bool fwPageLinkHolder::getPageLink(fwBrowserLink& link, commons::ByRefObject& out) const {
    fwPage* page = nullptr;
    if (!readTyped(link, "Found a non-fwPage object in fwPageLinkHolder.getPageLink ", page))
        return false;
    out.value = page;
    return true;
}

fwPage* fwPageLinkHolder::getPageLink(fwBrowserLink& link) const {
    fwPage* page = nullptr;
    return readTyped(link, "Found a non-fwPage object in fwPageLinkHolder.getPageLink ", page)
               ? page
               : nullptr;
}

void fwPageLinkHolder::setPageLink(fwBrowserLink& link, fwPage* page) const {
    // The any holds an fwPage*, the type both getters ask for; a pointer stored as a derived page
    // type would read as a mismatch.
    link.setSessionAttribute(gKey, std::any(page));
}

}  // namespace qorvel::fw
