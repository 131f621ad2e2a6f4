// The framework's page that shows an internal error: the message and, when one is stored and
// traces are shown, the exception's trace, both escaped for page text. The message and the
// exception are kept in the user's session between initialize and the page's generation.
//
// A trace tells a visitor about the code inside: it is shown only where the hosting application
// asks for it (a development setting), never by default.
#pragma once

#include "commons/fw/fwHolders.h"
#include "commons/fw/fwPage.h"
#include "commons/qvLifetime.h"

#include <exception>
#include <optional>
#include <string>

namespace qorvel::fw {

class fwPageInternalError : public fwSystemPageTemplate {
public:
    static constexpr const char* sPageName = "fwPageInternalError";
    static constexpr const char* sPageTitle = "Internal Error";

    // The single shared instance (never destroyed).
    static fwPageInternalError* Obj();

    // Whether error pages show the exception's trace; off until the hosting application turns
    // it on. Any thread.
    static void setShowsTrace(bool shows);
    [[nodiscard]] static bool showsTrace();

    void initialize(fwBrowserLink& link, const std::optional<std::string>& message,
                    std::exception_ptr exception);
    void doGenerateEx(fwBrowserLink& link, const std::optional<std::string>& message,
                      std::exception_ptr exception);
    [[nodiscard]] bool isPageParamRegeneratable(const std::string&) const override { return true; }
    void onExit(fwBrowserLink&) override {}
    void onGenerate(fwBrowserLink& link) override;

    const fwStringHolder ErrorMessageSH{*this, "ErrorMessageSH"};
    const fwObjectHolder ExceptionObjectOH{*this, "ExceptionObjectOH"};

private:
    friend class commons::qvProcessLifetime<fwPageInternalError>;
    fwPageInternalError() : fwSystemPageTemplate(sPageName, sPageTitle) {}
    void writePage(fwBrowserLink& link);
};

}  // namespace qorvel::fw
