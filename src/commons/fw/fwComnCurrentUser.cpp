/*
 * Answers who is behind a browser link and applies the answer to date formatting and SQL
 * filtering. Each getter asks fwSecurity anew for a login object and falls back to 0, false or an
 * empty string when there is none. The EUser and organisation getters read one login object, the
 * SUser getters another. The SQL clause builds on two of these getters and takes their 0 as nobody
 * logged on.
 */
#include "commons/fw/fwComn.h"
#include "commons/fw/fwSecurity.h"
#include "commons/qorvelSettings.h"

#include <unicode/datefmt.h>
#include <unicode/timezone.h>

namespace qorvel::fw {

int32_t fwComn::getCurrentEUserID(const fwBrowserLink* link) {
    auto r = fwSecurity::getCurrentSessionEUserLoginObject(link);
    return r ? r->gEUserID : 0;
}

fwComn::OptString fwComn::getCurrentEUserName(const fwBrowserLink* link) {
    auto r = fwSecurity::getCurrentSessionEUserLoginObject(link);
    return r ? r->gEUserName : OptString(std::string());
}

bool fwComn::getCurrentIsOrganization(const fwBrowserLink* link) {
    auto r = fwSecurity::getCurrentSessionEUserLoginObject(link);
    return r && r->gIsOrganization;
}

int32_t fwComn::getCurrentOrgID(const fwBrowserLink* link) {
    auto r = fwSecurity::getCurrentSessionEUserLoginObject(link);
    return r ? r->gOrgID : 0;
}

fwComn::OptString fwComn::getCurrentOrgName(const fwBrowserLink* link) {
    auto r = fwSecurity::getCurrentSessionEUserLoginObject(link);
    return r ? r->gOrgName : OptString(std::string());
}

int32_t fwComn::getCurrentSUserID(const fwBrowserLink* link) {
    auto r = fwSecurity::getCurrentSessionSUserLoginObject(link);
    return r ? r->gSUserID : 0;
}

fwComn::OptString fwComn::getCurrentSUserName(const fwBrowserLink* link) {
    auto r = fwSecurity::getCurrentSessionSUserLoginObject(link);
    return r ? r->gSUserName : OptString(std::string());
}

// The user's own zone wins over the configured default; with neither, the formatter keeps the zone
// it came with.
void fwComn::SetTimeZoneForLoggedOnUser(const fwBrowserLink* link, icu::DateFormat& formatter) {
    auto r = fwSecurity::getCurrentSessionEUserLoginObject(link);
    if (r && r->gDisplayTimeZone) {
        formatter.setTimeZone(*r->gDisplayTimeZone);
        return;
    }
    if (const auto& zone = commons::qorvelSettings::getObj()->gDefaultUserDisplayTimeZone)
        formatter.setTimeZone(*zone);
}

// With organisation 5, user 7, further user 9 and columns o and u the result is ( o=5 AND (u=7 OR
// u=9)). Column names go into the text as given, without quoting.
std::string fwComn::getOwnerSecuritySqlClause(const fwBrowserLink* link, const OptString& orgColumn,
                                              const OptString& userColumn, int32_t furtherUserID) {
    const int32_t orgID = getCurrentOrgID(link);
    const int32_t userID = orgID != 0 ? getCurrentEUserID(link) : 0;
    const bool orgGiven = orgColumn && !orgColumn->empty();
    const bool userGiven = userColumn && !userColumn->empty();
    // Tested before the login: without a column there is nothing to restrict by, so the clause is
    // true for every row.
    if (!orgGiven && !userGiven)
        return "(1=1)";
    // One missing ID is enough to match no row, even if only the other ID's column was given.
    if (orgID == 0 || userID == 0)
        return "(1=0)";
    std::string condition;
    if (orgGiven)
        condition += " " + *orgColumn + "=" + std::to_string(orgID);
    if (userGiven) {
        if (!condition.empty())
            condition += " AND";
        std::string user = *userColumn + "=" + std::to_string(userID);
        // The brackets keep the OR within the organisation's rows, since AND binds tighter; 0 or a
        // negative ID adds no second user.
        if (furtherUserID > 0)
            user = "(" + user + " OR " + *userColumn + "=" + std::to_string(furtherUserID) + ")";
        condition += " " + user;
    }
    return "(" + condition + ")";
}

}  // namespace qorvel::fw
