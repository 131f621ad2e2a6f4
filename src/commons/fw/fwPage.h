// Pages: the unit of a web application. A page writes one HTML form and handles that form
// when it comes back ("fw?from=" + its name). fwSystemPageTemplate adds the standard frame.
//
// Page objects are process-wide singletons shared by all users and requests: everything of
// one request lives in the link, everything of one user in the session. Pages keep no
// per-request state; their operations may run on many threads at once.
//
// fwPageRegistry finds a page's shared instance by its full class name (C++ has no
// reflection): each page class registers itself with QV_FW_REGISTER_PAGE.
#pragma once

#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/fwPageComponent.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::fw {

class fwPage {
public:
    fwPage(std::string name, std::string title)
        : gPageName(std::move(name)), gPageTitle(std::move(title)) {}
    virtual ~fwPage() = default;
    fwPage(const fwPage&) = delete;
    fwPage& operator=(const fwPage&) = delete;

    std::optional<std::vector<int32_t>> gEUserRightsRequiredArray;
    std::optional<std::vector<int32_t>> gSUserRightsRequiredArray;
    bool gRequestShouldHaveExistingSession = false;
    // Run on the container's thread (true) or on a background runner thread (false).
    bool gCallFromRealThread = false;

    virtual void doExit(fwBrowserLink& link) = 0;
    virtual void doGenerate(fwBrowserLink& link) = 0;
    virtual void doRegenerate(fwBrowserLink& link) = 0;
    [[nodiscard]] virtual const std::string& getName() const { return gPageName; }
    [[nodiscard]] virtual bool isPageParamRegeneratable(const std::string& name) const = 0;
    [[nodiscard]] virtual bool isPageParamWithValueRegeneratable(
        const std::string& name, const std::string& value) const = 0;
    virtual void onExit(fwBrowserLink& link) = 0;
    virtual void onGenerate(fwBrowserLink& link) = 0;
    // One hidden field for every parameter that no component of this page generated.
    virtual void printPassthroughHiddens(fwBrowserLink& link);

    [[nodiscard]] const std::string& getTitle() const { return gPageTitle; }
    // The class's full name with its namespaces ("qorvel::fw::fwPageInternalError"); valid
    // from the member initialisers of the page's own class on.
    [[nodiscard]] std::string getFullClassName() const;
    // The components this page holds directly, in declaration order.
    [[nodiscard]] const std::vector<const fwPageComponent*>& getDeclaredComponents() const {
        return gDeclaredComponents;
    }

protected:
    // Called by a page's constructor for each component it holds, in declaration order.
    void declareComponent(const fwPageComponent& component) {
        gDeclaredComponents.push_back(&component);
    }

    std::string gPageName;
    std::string gPageTitle;

private:
    std::vector<const fwPageComponent*> gDeclaredComponents;
};

// A page with the standard frame: one form "Form1" posting to "fw?from=" + the page's name.
class fwSystemPageTemplate : public fwPage {
public:
    using fwPage::fwPage;

    void doExit(fwBrowserLink& link) final;
    void doGenerate(fwBrowserLink& link) override { internaldoGenerate(link); }
    void doRegenerate(fwBrowserLink& link) final { internaldoGenerate(link); }
    [[nodiscard]] bool isPageParamRegeneratable(const std::string& name) const override;
    [[nodiscard]] bool isPageParamWithValueRegeneratable(const std::string&,
                                                         const std::string&) const override {
        return true;
    }

    void internaldoGenerate(fwBrowserLink& link) { onGenerate(link); }
    void printHtmlPageFooter(fwBrowserLink& link);
    // The title is escaped for page text; the flag does not change the output.
    void printHtmlPageHeader(fwBrowserLink& link, const fwPage& page, const std::string& title,
                             bool flag);
};

// Page classes by full class name. A registered getter returns the class's shared instance
// (null when it has none). Registration happens during static initialisation or start-up;
// lookups from any thread.
class fwPageRegistry {
public:
    using Getter = std::function<fwPage*()>;
    static void registerPage(const std::string& fullClassName, Getter getter);
    // False when no class of that name is registered; otherwise page receives the instance.
    [[nodiscard]] static bool find(const std::string& fullClassName, fwPage*& page);
};

struct fwPageRegistrar {
    fwPageRegistrar(const char* fullClassName, fwPageRegistry::Getter getter) {
        fwPageRegistry::registerPage(fullClassName, std::move(getter));
    }
};

// QV_FW_REGISTER_PAGE(my::ns::MyPage, &my::ns::MyPage::Obj) at namespace scope of a .cpp;
// Obj is a function returning the shared instance.
#define QV_FW_CONCAT_INNER(a, b) a##b
#define QV_FW_CONCAT(a, b) QV_FW_CONCAT_INNER(a, b)
#define QV_FW_REGISTER_PAGE(cls, objGetter)                                                 \
    static const ::qorvel::fw::fwPageRegistrar QV_FW_CONCAT(qvFwPageRegistrar_, __LINE__) { \
#cls, [] { return static_cast<::qorvel::fw::fwPage*>(objGetter()); }                \
    }

}  // namespace qorvel::fw
