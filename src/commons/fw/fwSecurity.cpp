/*
 * Login records go into the session through the set...LoggedInStatus methods and come back out
 * through readRecord, the path that the rights checks, the S-user name and the page verdict all
 * share. Storing and reading must agree on the exact type, std::shared_ptr<const ...>, or a stored
 * record is not found. A missing link, session or record reads as null, which every check here
 * treats as not logged in. After a login is stored, the session id is renewed; logging out removes
 * just the record of its own kind.
 */
#include "commons/fw/fwSecurity.h"

#include "commons/fw/fwPage.h"
#include "commons/qorvelComn_Diagnostics.h"

#include <algorithm>

namespace qorvel::fw {

namespace qc = commons::qorvelComn;
using commons::cusTrilian;

namespace {

template <class T>
std::shared_ptr<const T> readRecord(const fwBrowserLink* link, const char* attr,
                                    const char* noSessionMessage) {
    // No link is an ordinary case and stays silent, while a link without a session is reported;
    // the caller gets null from both.
    if (!link)
        return nullptr;
    const auto& session = link->getSession();
    if (!session) {
        qc::showInternalError(noSessionMessage);
        return nullptr;
    }
    std::any value = session->getAttribute(attr);
    // The pointer form of any_cast gives null instead of throwing when the attribute is absent or
    // holds another type. The match is exact: a std::shared_ptr<T> without the const would not be
    // found. The returned pointer shares ownership, so a caller's record stays valid even if a
    // logout removes the attribute meanwhile.
    if (auto* p = std::any_cast<std::shared_ptr<const T>>(&value))
        return *p;
    return nullptr;
}

}  // namespace

fwEUserLoginPtr fwSecurity::getCurrentSessionEUserLoginObject(const fwBrowserLink* link) {
    return readRecord<fwSessionEUserLoginInfo>(
        link, fwSessionEUserLoginAttr,
        "Did not get a session object in fwComn.getCurrentSessionEUserLoginObject");
}

fwSUserLoginPtr fwSecurity::getCurrentSessionSUserLoginObject(const fwBrowserLink* link) {
    return readRecord<fwSessionSUserLoginInfo>(
        link, fwSessionSUserLoginAttr,
        "Did not get a session object in fwComn.getCurrentSessionSUserLoginObject");
}

// A background runner has no real request to change the id on, so there the id stays as it was and
// the call is reported rather than failing the login.
void fwSecurity::renewSessionId(fwBrowserLink& link) {
    if (ContainerRequest* request = link.getRealHttpRequest())
        request->changeSessionId();
    else
        qc::showInternalError(
            "fwSecurity: login on a background runner keeps the session id; run login pages on "
            "the request's thread");
}

// Many neighbouring parameters share the type fwOptText, so two swapped arguments still compile.
// Note that cdrPhoneNo comes before crNo and cprNo here, unlike the field order of the record.
// This overload leaves gDisplayTimeZone null.
void fwSecurity::setEUserLoggedInStatus(fwBrowserLink& link, fwRightsArray rights, int32_t orgID,
                                        int32_t eUserID, fwOptText eUserName, fwOptText orgName,
                                        bool isOrganization, fwOptText senderName,
                                        fwOptText contentSuffix, int32_t billingTypeID,
                                        fwOptText billingPhoneNo, fwOptText cdrPhoneNo,
                                        fwOptText crNo, fwOptText cprNo, fwOptText contactEmailAddr,
                                        fwOptText contactPhoneNo, bool isPrimaryEUser,
                                        fwOptText virtualNoSuffix, bool canUsePremiumNoSuffix) {
    fwSessionEUserLoginInfo r;
    r.gEUserLoggedInRightsArray = std::move(rights);
    r.gOrgID = orgID;
    r.gEUserID = eUserID;
    r.gEUserName = std::move(eUserName);
    r.gOrgName = std::move(orgName);
    r.gIsOrganization = isOrganization;
    r.gSenderName = std::move(senderName);
    r.gContentSuffix = std::move(contentSuffix);
    r.gBillingTypeID = billingTypeID;
    r.gBillingPhoneNo = std::move(billingPhoneNo);
    r.gCdrPhoneNo = std::move(cdrPhoneNo);
    r.gCRNo = std::move(crNo);
    r.gCPRNo = std::move(cprNo);
    r.gContactEmailAddr = std::move(contactEmailAddr);
    r.gContactPhoneNo = std::move(contactPhoneNo);
    r.gIsPrimaryEUser = isPrimaryEUser;
    r.gVirtualNoSuffix = std::move(virtualNoSuffix);
    r.gCanUsePremiumNoSuffix = canUsePremiumNoSuffix;
    setEUserLoggedInStatus(link, std::move(r));
}

// Without a session the record is dropped and the id is not renewed; the caller learns of it only
// through the report.
void fwSecurity::setEUserLoggedInStatus(fwBrowserLink& link, fwSessionEUserLoginInfo record) {
    const auto& session = link.getSession();
    if (!session) {
        qc::showInternalError("Did not get a session object in fwComn.setEUserLoggedInStatus");
        return;
    }
    // A second login replaces the whole record rather than editing it, so a thread still holding
    // the earlier pointer goes on seeing consistent old values.
    session->setAttribute(
        fwSessionEUserLoginAttr,
        fwEUserLoginPtr(std::make_shared<const fwSessionEUserLoginInfo>(std::move(record))));
    renewSessionId(link);
}

void fwSecurity::setEUserLoggedOutStatus(fwBrowserLink& link) {
    const auto& session = link.getSession();
    if (!session) {
        qc::showInternalError("Did not get a session object in fwComn.setEUserLoggedOutStatus");
        return;
    }
    // The session itself lives on, and an S-user login in it is untouched.
    session->removeAttribute(fwSessionEUserLoginAttr);
}

void fwSecurity::setSUserLoggedInStatus(fwBrowserLink& link, fwRightsArray rights, int32_t sUserID,
                                        fwOptText sUserName) {
    const auto& session = link.getSession();
    if (!session) {
        qc::showInternalError("Did not get a session object in fwComn.setSUserLoggedInStatus");
        return;
    }
    auto r = std::make_shared<fwSessionSUserLoginInfo>();
    r->gSUserLoggedInRightsArray = std::move(rights);
    r->gSUserID = sUserID;
    r->gSUserName = std::move(sUserName);
    // The record is filled through a non-const pointer, so this conversion to fwSUserLoginPtr is
    // needed: readRecord looks for the const type and would otherwise report nobody logged in.
    session->setAttribute(fwSessionSUserLoginAttr, fwSUserLoginPtr(std::move(r)));
    renewSessionId(link);
}

void fwSecurity::setSUserLoggedOutStatus(fwBrowserLink& link) {
    const auto& session = link.getSession();
    if (!session) {
        qc::showInternalError("Did not get a session object in fwComn.setSUserLoggedOutStatus");
        return;
    }
    session->removeAttribute(fwSessionSUserLoginAttr);
}

// Gives the index of the first match, or -1. Index 0 is a hit, so callers must compare with -1 or
// test for a negative value: in {5, 9}, 5 gives 0, 9 gives 1 and 7 gives -1.
int fwSecurity::isPresentInIntArray(const std::vector<int32_t>& array, int32_t value) {
    auto it = std::find(array.begin(), array.end(), value);
    return it == array.end() ? -1 : static_cast<int>(it - array.begin());
}

// A subset test in which order and duplicates do not matter: held {1, 4, 7} covers required {7, 1}
// but not {7, 2}. An empty required list is always covered.
bool fwSecurity::areAllRightsRequiredPresent(const std::vector<int32_t>& held,
                                             const std::vector<int32_t>& required) {
    for (int32_t r : required) {
        if (isPresentInIntArray(held, r) < 0)
            return false;
    }
    return true;
}

// A record whose rights array is absent answers false, just as an empty array does.
bool fwSecurity::doesCurrentEUserHaveRight(const fwBrowserLink* link, int32_t right) {
    auto r = getCurrentSessionEUserLoginObject(link);
    return r && r->gEUserLoggedInRightsArray &&
           isPresentInIntArray(*r->gEUserLoggedInRightsArray, right) != -1;
}

bool fwSecurity::doesCurrentSUserHaveRight(const fwBrowserLink* link, int32_t right) {
    auto r = getCurrentSessionSUserLoginObject(link);
    return r && r->gSUserLoggedInRightsArray &&
           isPresentInIntArray(*r->gSUserLoggedInRightsArray, right) != -1;
}

std::string fwSecurity::getCurrentSUserName(const fwBrowserLink* link) {
    auto r = getCurrentSessionSUserLoginObject(link);
    return r && r->gSUserName ? *r->gSUserName : std::string();
}

// trFalse means not logged in, trOther logged in but short of a right, trTrue admitted. The checks
// run in the order E-user, S-user, session, and the first that is not trTrue decides: an E-user
// lacking a right gives trOther even when the page also needs an S-user and none is logged in.
const cusTrilian& fwSecurity::isLoggedInStatusOkForPage(const fwPage& page,
                                                        const fwBrowserLink* link) {
    auto step = [&](const fwRightsArray& required, const fwRightsArray* held) -> const cusTrilian& {
        // A null pointer means no record, an empty optional a record without a rights array; both
        // count as not logged in, even when the page's own list is empty.
        if (!held || !*held)
            return cusTrilian::trFalse;
        if (required->empty() || areAllRightsRequiredPresent(**held, *required))
            return cusTrilian::trTrue;
        return cusTrilian::trOther;
    };
    // The presence of the array switches the check on, not its content: an empty list still
    // demands a login of this kind, while an absent one asks nothing.
    if (page.gEUserRightsRequiredArray) {
        auto r = getCurrentSessionEUserLoginObject(link);
        const cusTrilian& v =
            step(page.gEUserRightsRequiredArray, r ? &r->gEUserLoggedInRightsArray : nullptr);
        // Verdicts are compared by address, so step must return the shared cusTrilian objects
        // themselves, never a copy.
        if (&v != &cusTrilian::trTrue)
            return v;
    }
    if (page.gSUserRightsRequiredArray) {
        auto r = getCurrentSessionSUserLoginObject(link);
        const cusTrilian& v =
            step(page.gSUserRightsRequiredArray, r ? &r->gSUserLoggedInRightsArray : nullptr);
        if (&v != &cusTrilian::trTrue)
            return v;
    }
    if (page.gRequestShouldHaveExistingSession) {
        // A session that reports itself as new does not count as existing.
        if (!link || !link->getSession() || link->getSession()->isNew())
            return cusTrilian::trFalse;
    }
    return cusTrilian::trTrue;
}

}  // namespace qorvel::fw
