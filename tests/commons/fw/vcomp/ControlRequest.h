// Test helper for the control tests: one fake request on a page of a given name, and a table of
// golden markup cases run against it. The library settings are set up without a file.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/fwSettings.h"
#include "commons/qorvelSettings.h"
#include "support/FakeContainer.h"
#include "support/Settings.h"

namespace norvane::testsupport {

using Params = std::vector<std::pair<std::string, std::string>>;

inline const bool kControlSettingsWithoutFile = [] {
    norvane::testsupport::freshSettings();
    qorvel::fw::fwSettings::initByApp(false, std::nullopt);
    (void)qorvel::fw::fwSettings::getObj();
    return true;
}();

// One request: its parameters, markup type and session; out() is what the controls wrote.
struct ControlRequest {
    ControlRequest(const std::string& page, Params params, bool wap,
                   std::shared_ptr<FakeSession> session)
        : request(std::move(params)) {
        if (session)
            request.session = std::move(session);
        link = std::make_unique<qorvel::fw::fwBrowserLink>(&request, &response, false, page);
        if (wap)
            link->setPageMarkupTypeForSession(qorvel::fw::EnPageMarkupType::Wap);
    }
    std::string out() const { return response.text(); }
    FakeRequest request;
    FakeResponse response;
    std::unique_ptr<qorvel::fw::fwBrowserLink> link;
};

struct Golden {
    const char* what;
    Params params;
    bool wap;
    std::function<void(qorvel::fw::fwBrowserLink&)> act;
    std::string want;
};

inline void runGolden(const std::string& page, const std::vector<Golden>& cases) {
    for (const auto& c : cases) {
        ControlRequest r(page, c.params, c.wap, nullptr);
        c.act(*r.link);
        EXPECT_EQ(r.out(), c.want) << c.what;
    }
}

}  // namespace norvane::testsupport
