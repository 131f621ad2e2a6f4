/*
 * Checks what a login leaves in the session and what is decided from it: who the current user is,
 * whether a page may be shown, which rows a query may return and which time zone applies. Tests
 * build a link over a fake request, log in through fwSecurity and read the result back through
 * fwSecurity or fwComn. E-user and S-user logins sit side by side in one session and must not
 * disturb each other. The last test covers data held for later viewing, which is also kept per
 * session.
 */
#include "support/DiagnosticsCapture.h"
#include "support/FakeContainer.h"

#include "commons/fw/fwComn.h"
#include "commons/fw/fwPage.h"
#include "commons/fw/fwSecurity.h"
#include "commons/fw/fwSettings.h"
#include "commons/fw/gholder/ViewServletDataHolder.h"
#include "commons/qorvelSettings.h"
#include "support/Settings.h"

#include <gtest/gtest.h>
#include <unicode/smpdtfmt.h>

#include <functional>

namespace {

using namespace qorvel::fw;
using norvane::testsupport::FakeRequest;
using norvane::testsupport::FakeResponse;
using qorvel::commons::cusTrilian;

// Prepares the shared settings once, with no path given, before the test bodies run.
const bool kSettingsWithoutFile = [] {
    norvane::testsupport::freshSettings();
    fwSettings::initByApp(false, std::nullopt);
    (void)fwSettings::getObj();
    return true;
}();

// Counts session id changes.
class LoginRequest : public FakeRequest {
public:
    // Only counts the call and leaves the session's contents alone, so a test can check both that
    // a new id was asked for and that the attributes are still there.
    void changeSessionId() override { ++idChanges; }
    int idChanges = 0;
};

// A page that prints nothing. Tests only set its access requirements and ask for the verdict.
class RightsPage : public fwSystemPageTemplate {
public:
    RightsPage() : fwSystemPageTemplate("RightsPage", "Rights") {}
    void onExit(fwBrowserLink&) override {}
    void onGenerate(fwBrowserLink&) override {}
};

// Fills the long argument list with short texts that differ from each other, so that two swapped
// fields, such as "cdr" and "cr", show up in the checks.
void loginE(fwBrowserLink& link, fwRightsArray rights, int32_t org = 12, int32_t user = 34,
            fwOptText name = "eve") {
    fwSecurity::setEUserLoggedInStatus(link, std::move(rights), org, user, std::move(name), "Org",
                                       true, "snd", "suf", 3, "bp", "cdr", "cr", "cpr", "e@x", "ph",
                                       true, "vs", false);
}

TEST(fwSecurity, LoginKeepsContentsChangesIdAndLogsOutOneKind) {
    LoginRequest req;
    FakeResponse res;
    fwBrowserLink link(&req, &res, false, "P");
    // An attribute set before the login shows that logging in keeps the session's contents.
    link.setSessionAttribute("cart", std::string("3 items"));
    EXPECT_EQ(fwSecurity::getCurrentSessionEUserLoginObject(&link), nullptr);
    loginE(link, std::vector<int32_t>{1, 2});
    EXPECT_EQ(req.idChanges, 1);
    EXPECT_EQ(std::any_cast<std::string>(link.getSessionAttribute("cart")), "3 items");
    auto e = fwSecurity::getCurrentSessionEUserLoginObject(&link);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->gCdrPhoneNo, "cdr");
    EXPECT_EQ(e->gCRNo, "cr");
    EXPECT_EQ(e->gBillingTypeID, 3);
    EXPECT_EQ(e->gDisplayTimeZone, nullptr);
    // The second kind of login renews the id again, and the E-user's rights are still there
    // afterwards.
    fwSecurity::setSUserLoggedInStatus(link, std::vector<int32_t>{7}, 5, std::nullopt);
    EXPECT_EQ(req.idChanges, 2);
    // For a login without a name the two classes differ: fwSecurity gives an empty text, fwComn
    // gives no value.
    EXPECT_EQ(fwSecurity::getCurrentSUserName(&link), "");
    EXPECT_EQ(fwComn::getCurrentSUserName(&link), std::nullopt);
    EXPECT_TRUE(fwSecurity::doesCurrentEUserHaveRight(&link, 2));
    EXPECT_FALSE(fwSecurity::doesCurrentEUserHaveRight(&link, 7));
    EXPECT_TRUE(fwSecurity::doesCurrentSUserHaveRight(&link, 7));
    fwSecurity::setEUserLoggedOutStatus(link);
    EXPECT_EQ(fwSecurity::getCurrentSessionEUserLoginObject(&link), nullptr);
    EXPECT_NE(fwSecurity::getCurrentSessionSUserLoginObject(&link), nullptr);
    // An attribute of another type under the login's key counts as not logged in, and the lookup
    // gives null without throwing.
    link.setSessionAttribute("fwSessionSUserLoginAttr", std::string("not a record"));
    EXPECT_EQ(fwSecurity::getCurrentSessionSUserLoginObject(&link), nullptr);
    EXPECT_FALSE(fwSecurity::doesCurrentEUserHaveRight(nullptr, 1));
}

// Every way of logging in asks for a new session id exactly once, whichever overload or user kind
// is used.
TEST(fwSecurity, EveryLoginPathRenewsTheSessionId) {
    const struct {
        const char* what;
        std::function<void(fwBrowserLink&)> login;
    } cases[] = {
        {"E-user, fields", [](fwBrowserLink& l) { loginE(l, std::vector<int32_t>{1}); }},
        {"E-user, record",
         [](fwBrowserLink& l) {
             fwSecurity::setEUserLoggedInStatus(l, fwSessionEUserLoginInfo{});
         }},
        {"S-user",
         [](fwBrowserLink& l) {
             fwSecurity::setSUserLoggedInStatus(l, std::vector<int32_t>{}, 5, "sam");
         }},
    };
    for (const auto& c : cases) {
        LoginRequest req;
        FakeResponse res;
        fwBrowserLink link(&req, &res, false, "P");
        c.login(link);
        EXPECT_EQ(req.idChanges, 1) << c.what;
        // Both kinds are logged out in every case, so one call always meets a kind that never
        // logged in. The count stays at 1: logging out doesn't renew the id.
        fwSecurity::setEUserLoggedOutStatus(link);
        fwSecurity::setSUserLoggedOutStatus(link);
        EXPECT_EQ(req.idChanges, 1) << c.what;
    }
}

TEST(fwSecurity, PageVerdicts) {
    // A missing required array asks for nothing, while an empty one asks for a login. trFalse
    // means there is no usable login, which includes one without a rights array; trOther means
    // logged in but lacking a right. The order of rights doesn't matter: {2, 1} is met by {1, 2,
    // 3}.
    struct Case {
        const char* what;
        fwRightsArray required;
        bool login;
        fwRightsArray held;
        const cusTrilian& expected;
    } cases[] = {
        {"no requirement", std::nullopt, false, std::nullopt, cusTrilian::trTrue},
        {"login needed, none", std::vector<int32_t>{}, false, std::nullopt, cusTrilian::trFalse},
        {"login without rights array", std::vector<int32_t>{}, true, std::nullopt,
         cusTrilian::trFalse},
        {"login alone", std::vector<int32_t>{}, true, std::vector<int32_t>{}, cusTrilian::trTrue},
        {"right held", std::vector<int32_t>{2, 1}, true, std::vector<int32_t>{1, 2, 3},
         cusTrilian::trTrue},
        {"right missing", std::vector<int32_t>{4}, true, std::vector<int32_t>{1},
         cusTrilian::trOther},
        {"no rights held", std::vector<int32_t>{4}, true, std::vector<int32_t>{},
         cusTrilian::trOther},
    };
    for (const auto& c : cases) {
        FakeRequest req;
        FakeResponse res;
        fwBrowserLink link(&req, &res, false, "P");
        RightsPage page;
        page.gEUserRightsRequiredArray = c.required;
        if (c.login)
            loginE(link, c.held);
        // Verdicts are compared by address, since each one is a single shared object returned by
        // reference.
        EXPECT_EQ(&fwSecurity::isLoggedInStatusOkForPage(page, &link), &c.expected) << c.what;
        // The same through the S-user.
        RightsPage sPage;
        sPage.gSUserRightsRequiredArray = c.required;
        FakeRequest sReq;
        fwBrowserLink sLink(&sReq, &res, false, "P");
        if (c.login)
            fwSecurity::setSUserLoggedInStatus(sLink, c.held, 1, "s");
        EXPECT_EQ(&fwSecurity::isLoggedInStatusOkForPage(sPage, &sLink), &c.expected) << c.what;
    }
    RightsPage existing;
    // This flag looks at the session and not at a login: a fresh session fails, an older one
    // passes, and a null link fails.
    existing.gRequestShouldHaveExistingSession = true;
    FakeRequest req;
    FakeResponse res;
    fwBrowserLink link(&req, &res, false, "P");
    EXPECT_EQ(&fwSecurity::isLoggedInStatusOkForPage(existing, &link), &cusTrilian::trFalse);
    req.session->fresh = false;
    EXPECT_EQ(&fwSecurity::isLoggedInStatusOkForPage(existing, &link), &cusTrilian::trTrue);
    EXPECT_EQ(&fwSecurity::isLoggedInStatusOkForPage(existing, nullptr), &cusTrilian::trFalse);
}

TEST(fwComn, CurrentUserAndOwnerFilter) {
    norvane::testsupport::DiagnosticsCapture diag;
    FakeRequest req;
    FakeResponse res;
    fwBrowserLink link(&req, &res, false, "P");
    EXPECT_EQ(fwComn::getCurrentEUserID(&link), 0);
    EXPECT_EQ(fwComn::getCurrentOrgID(&link), 0);
    EXPECT_EQ(fwComn::getCurrentEUserName(&link), "");
    EXPECT_FALSE(fwComn::getCurrentIsOrganization(&link));
    // Without column names there is nothing to filter by, so the clause lets every row through.
    // With them but without a login it matches none.
    EXPECT_EQ(fwComn::getOwnerSecuritySqlClause(&link, std::nullopt, ""), "(1=1)");
    EXPECT_EQ(fwComn::getOwnerSecuritySqlClause(&link, "OrgNo", "UserNo"), "(1=0)");
    EXPECT_EQ(diag.text(), "");
    loginE(link, std::vector<int32_t>{}, 12, 34, std::nullopt);
    // A login without a name gives no value, unlike the empty text given above when nobody is
    // logged in.
    EXPECT_EQ(fwComn::getCurrentEUserName(&link), std::nullopt);
    EXPECT_EQ(fwComn::getCurrentOrgName(&link), "Org");
    EXPECT_TRUE(fwComn::getCurrentIsOrganization(&link));
    // A further user id widens the user condition with OR, but only if there is a user column;
    // with the organisation column alone, 5 is ignored. Zero and -1 add nothing, and an empty
    // column name counts as a missing one.
    struct Case {
        fwOptText org, user;
        int32_t further;
        const char* expected;
    } cases[] = {
        {"OrgNo", "UserNo", 0, "( OrgNo=12 AND UserNo=34)"},
        {"OrgNo", "UserNo", 5, "( OrgNo=12 AND (UserNo=34 OR UserNo=5))"},
        {"OrgNo", std::nullopt, 5, "( OrgNo=12)"},
        {std::nullopt, "UserNo", 0, "( UserNo=34)"},
        {"", "UserNo", -1, "( UserNo=34)"},
        {std::nullopt, std::nullopt, 5, "(1=1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fwComn::getOwnerSecuritySqlClause(&link, c.org, c.user, c.further), c.expected);
    // Organisation 0 can't be used as a filter, so the clause matches no row even though a user is
    // logged in.
    loginE(link, std::vector<int32_t>{}, 0, 34);
    EXPECT_EQ(fwComn::getOwnerSecuritySqlClause(&link, "OrgNo", std::nullopt), "(1=0)");

    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("HH:mm ZZZZZ"), icu::Locale::getUS(), status);
    ASSERT_TRUE(U_SUCCESS(status));
    icu::UnicodeString out;
    fwComn::SetTimeZoneForLoggedOnUser(&link, format);
    // Formats the start of 1970 in UTC. The login has no zone of its own, so the default shows
    // midnight as 03:00 +03:00.
    format.format(0.0, out);
    std::string text;
    out.toUTF8String(text);
    EXPECT_EQ(text, "03:00 +03:00");
    fwSessionEUserLoginInfo zoned;
    // An empty array rather than none, because a login without a rights array isn't accepted as a
    // login.
    zoned.gEUserLoggedInRightsArray = std::vector<int32_t>{};
    zoned.gDisplayTimeZone.reset(icu::TimeZone::createTimeZone("GMT+0100"));
    fwSecurity::setEUserLoggedInStatus(link, zoned);
    // ICU's format and toUTF8String both append, so both buffers are emptied before they are used
    // again.
    out.remove();
    fwComn::SetTimeZoneForLoggedOnUser(&link, format);
    format.format(0.0, out);
    text.clear();
    out.toUTF8String(text);
    EXPECT_EQ(text, "01:00 +01:00");
}

TEST(ViewServletDataHolder, IdsListsAndUsers) {
    using qorvel::fw::gholder::ViewServletDataHolder;
    auto& holder = ViewServletDataHolder::getObj();
    FakeRequest a, b;
    FakeResponse res;
    fwBrowserLink la(&a, &res, false, "P"), lb(&b, &res, false, "P");
    // Even a lookup that finds nothing creates the session's list, as the next check shows.
    EXPECT_EQ(holder.getEntryForID(lb, 1), nullptr);
    EXPECT_TRUE(b.session->attrs.count("KCOH_ViewServletDataHolder_gArrayListHolder"));
    const int32_t first = holder.add(la, "text/plain", {'a'});
    // Ids come from one counter shared by all sessions, so the other session gets 2. The exact
    // numbers hold only if nothing in this process added an entry earlier.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(holder.add(lb, "text/csv", {'b'}), 2);
    EXPECT_EQ(holder.getEntryForID(lb, first), nullptr);
    // These get ids 3 to 13, which makes 12 entries for this session. The oldest, id 1, is
    // dropped, and 3 to 13 remain; id 13 holds the byte 10, from the last round.
    for (int i = 0; i < 11; ++i)
        holder.add(la, "text/plain", {static_cast<uint8_t>(i)});
    EXPECT_EQ(holder.getEntryForID(la, first), nullptr);
    auto last = holder.getEntryForID(la, 13);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->getData(), std::vector<uint8_t>{10});
    EXPECT_NE(holder.getEntryForID(la, 3), nullptr);
    // The other session's entry is still there, because each session's list is shortened on its
    // own.
    auto other = holder.getEntryForID(lb, 2);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->getContentType(), "text/csv");
}

}  // namespace
