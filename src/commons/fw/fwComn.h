// Static helpers of the framework that do not depend on who is logged in: composite row keys,
// integer arrays, the filters of pass-through parameters, the lookup of a page's shared
// instance by class name, an exception's frames as HTML, and the anti-framing header.
// No state; any thread.
#pragma once

#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/fwContainer.h"

#include <unicode/datefmt.h>

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::fw {

class fwPage;

class fwComn {
public:
    using OptString = std::optional<std::string>;
    static constexpr int kCompositeKeySlots = 10;

    // "$" before every part; the first absent part ends the key.
    [[nodiscard]] static std::string createCompositeKey(const OptString& a, const OptString& b,
                                                        const OptString& c, const OptString& d);
    // Ten slots; unused slots absent. More than ten parts throws std::out_of_range.
    [[nodiscard]] static std::array<OptString, kCompositeKeySlots> extractCompositeKey(
        const OptString& key);
    // Comma-separated decimal integers; trailing empty pieces dropped, anything else malformed
    // throws NumberFormatError.
    [[nodiscard]] static std::vector<int32_t> getIntArrayFromString(const std::string& text);
    [[nodiscard]] static std::vector<int32_t> getIntArrayFromValues() { return {}; }
    [[nodiscard]] static std::vector<int32_t> getIntArrayFromValues(int32_t a) { return {a}; }
    [[nodiscard]] static std::vector<int32_t> getIntArrayFromValues(int32_t a, int32_t b) {
        return {a, b};
    }
    [[nodiscard]] static std::vector<int32_t> getIntArrayFromValues(int32_t a, int32_t b,
                                                                    int32_t c) {
        return {a, b, c};
    }
    [[nodiscard]] static std::vector<int32_t> getIntArrayFromValues(int32_t a, int32_t b, int32_t c,
                                                                    int32_t d) {
        return {a, b, c, d};
    }
    // False for "to" and "from", ignoring case.
    [[nodiscard]] static bool isFrameworkParamRegeneratable(const std::string& name);
    // A "KVCM_" name only with the value "on".
    [[nodiscard]] static bool isFrameworkParamWithValueRegeneratable(const OptString& name,
                                                                     const OptString& value);
    // The shared instance of the registered page class; failures are written to the page and
    // reported, and give null.
    [[nodiscard]] static fwPage* getProcObject_UsingLink(fwBrowserLink& link,
                                                         const std::string& className);
    // Each frame of the exception's trace followed by "<br>"; frames are escaped for page
    // text (C++ frame names hold "<" and ">").
    [[nodiscard]] static std::string getStackTraceAsHtmlString(const std::exception& e);
    // Adds "X-FRAME-OPTIONS: SAMEORIGIN".
    static void setFrameKiller(ContainerResponse& response);

    // ---- the user of the current request (fwComnCurrentUser.cpp), read from the login
    // records; an absent link gives the neutral value silently.
    [[nodiscard]] static int32_t getCurrentEUserID(const fwBrowserLink* link);
    // As stored: may be absent.
    [[nodiscard]] static OptString getCurrentEUserName(const fwBrowserLink* link);
    [[nodiscard]] static bool getCurrentIsOrganization(const fwBrowserLink* link);
    [[nodiscard]] static int32_t getCurrentOrgID(const fwBrowserLink* link);
    [[nodiscard]] static OptString getCurrentOrgName(const fwBrowserLink* link);
    [[nodiscard]] static int32_t getCurrentSUserID(const fwBrowserLink* link);
    [[nodiscard]] static OptString getCurrentSUserName(const fwBrowserLink* link);
    // The E-user's display zone, else the library's default zone.
    static void SetTimeZoneForLoggedOnUser(const fwBrowserLink* link, icu::DateFormat& formatter);
    // A parenthesised SQL condition on the owner columns (code-chosen identifiers, never
    // request data); "(1=1)" without columns, "(1=0)" when nobody owns rows.
    [[nodiscard]] static std::string getOwnerSecuritySqlClause(const fwBrowserLink* link,
                                                               const OptString& orgColumn,
                                                               const OptString& userColumn,
                                                               int32_t furtherUserID = 0);
};

}  // namespace qorvel::fw
