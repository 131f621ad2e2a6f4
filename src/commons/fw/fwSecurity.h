// Login state of a browser session and the rights questions of page code. Two independent
// kinds of logged-in user, the E-user and the S-user, each kept as one login record in the
// session; a page declares the rights it needs and isLoggedInStatusOkForPage gives the verdict.
//
// Records are stored as std::shared_ptr<const ...> and never changed once stored: a record
// with a display zone is logged in whole (the overload taking a record). No state, no lock:
// any request thread.
#pragma once

#include "commons/cusTrilian.h"
#include "commons/fw/fwBrowserLink.h"

#include <unicode/timezone.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::fw {

class fwPage;

using fwRightsArray = std::optional<std::vector<int32_t>>;
using fwOptText = std::optional<std::string>;

struct fwSessionEUserLoginInfo {
    fwRightsArray gEUserLoggedInRightsArray;
    int32_t gOrgID = 0;
    int32_t gEUserID = 0;
    fwOptText gEUserName;
    fwOptText gOrgName;
    bool gIsOrganization = false;
    fwOptText gSenderName;
    fwOptText gContentSuffix;
    int32_t gBillingTypeID = 0;
    fwOptText gBillingPhoneNo;
    fwOptText gCRNo;
    fwOptText gCPRNo;
    fwOptText gContactEmailAddr;
    fwOptText gContactPhoneNo;
    bool gIsPrimaryEUser = false;
    fwOptText gVirtualNoSuffix;
    bool gCanUsePremiumNoSuffix = false;
    fwOptText gCdrPhoneNo;
    std::shared_ptr<const icu::TimeZone> gDisplayTimeZone;
};

struct fwSessionSUserLoginInfo {
    fwRightsArray gSUserLoggedInRightsArray;
    int32_t gSUserID = 0;
    fwOptText gSUserName;
};

using fwEUserLoginPtr = std::shared_ptr<const fwSessionEUserLoginInfo>;
using fwSUserLoginPtr = std::shared_ptr<const fwSessionSUserLoginInfo>;

class fwSecurity {
public:
    // Null when no link, no session (reported) or no record of that kind.
    [[nodiscard]] static fwEUserLoginPtr getCurrentSessionEUserLoginObject(
        const fwBrowserLink* link);
    [[nodiscard]] static fwSUserLoginPtr getCurrentSessionSUserLoginObject(
        const fwBrowserLink* link);

    // Logging in also gives the session a new id (on the request's own thread), so that an
    // id known before the login is worthless after it; the session keeps its contents.
    static void setEUserLoggedInStatus(fwBrowserLink& link, fwRightsArray rights, int32_t orgID,
                                       int32_t eUserID, fwOptText eUserName, fwOptText orgName,
                                       bool isOrganization, fwOptText senderName,
                                       fwOptText contentSuffix, int32_t billingTypeID,
                                       fwOptText billingPhoneNo, fwOptText cdrPhoneNo,
                                       fwOptText crNo, fwOptText cprNo, fwOptText contactEmailAddr,
                                       fwOptText contactPhoneNo, bool isPrimaryEUser,
                                       fwOptText virtualNoSuffix, bool canUsePremiumNoSuffix);
    // The same with a record built by the caller (its display zone, for example).
    static void setEUserLoggedInStatus(fwBrowserLink& link, fwSessionEUserLoginInfo record);
    static void setEUserLoggedOutStatus(fwBrowserLink& link);
    static void setSUserLoggedInStatus(fwBrowserLink& link, fwRightsArray rights, int32_t sUserID,
                                       fwOptText sUserName);
    static void setSUserLoggedOutStatus(fwBrowserLink& link);

    [[nodiscard]] static bool doesCurrentEUserHaveRight(const fwBrowserLink* link, int32_t right);
    [[nodiscard]] static bool doesCurrentSUserHaveRight(const fwBrowserLink* link, int32_t right);
    // Never absent.
    [[nodiscard]] static std::string getCurrentSUserName(const fwBrowserLink* link);
    [[nodiscard]] static const commons::cusTrilian& isLoggedInStatusOkForPage(
        const fwPage& page, const fwBrowserLink* link);

private:
    static constexpr const char* fwSessionEUserLoginAttr = "fwSessionEUserLoginAttr";
    static constexpr const char* fwSessionSUserLoginAttr = "fwSessionSUserLoginAttr";

    [[nodiscard]] static int isPresentInIntArray(const std::vector<int32_t>& array, int32_t value);
    [[nodiscard]] static bool areAllRightsRequiredPresent(const std::vector<int32_t>& held,
                                                          const std::vector<int32_t>& required);
    static void renewSessionId(fwBrowserLink& link);
};

}  // namespace qorvel::fw
