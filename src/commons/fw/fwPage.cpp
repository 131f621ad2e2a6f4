/*
 * Provides what pages share: their class name, the hidden fields that carry parameters into the
 * next form, the standard HTML frame and the registry of page instances. A returning form enters a
 * template page through doExit, which runs onExit and, on validation errors, generates the page
 * again. printHtmlPageHeader leaves the body and form open, so the page's content and then
 * printHtmlPageFooter must follow it.
 */
#include "commons/fw/fwPage.h"

#include "commons/fw/fwComn.h"
#include "commons/fw/fwException.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"
#include "commons/qvLifetime.h"
#include "commons/qvThreadSafety.h"

#include <boost/core/demangle.hpp>

#include <map>
#include <typeinfo>

namespace qorvel::fw {

namespace qc = commons::qorvelComn;

// During construction typeid gives the class whose constructor is running, so a holder built by a
// base page class gets the base's name in its key, not the derived one.
std::string fwPage::getFullClassName() const {
    return boost::core::demangle(typeid(*this).name());
}

void fwPage::printPassthroughHiddens(fwBrowserLink& link) {
    commons::StringList names = link.getUngeneratedParams(*this);
    fwOutput& out = link.getCachedWriter();
    const char* end = link.getPageMarkupType().getRequiresWellFormedXml() ? " />" : ">";
    // An fwException while filtering or writing is reported and ends the loop: fields already
    // written stay, the remaining ones are left out. Exceptions from the calls above go to the
    // caller.
    try {
        for (int32_t i = 0; i < names.count(); ++i) {
            std::string name = names.item(i);
            // The checks by name come first, as they need no value; a parameter must pass the
            // framework's and the page's checks, both by name and by value.
            if (!fwComn::isFrameworkParamRegeneratable(name) || !isPageParamRegeneratable(name))
                continue;
            std::optional<std::string> value = link.getLinkParameter(name);
            if (!value)
                continue;
            if (!fwComn::isFrameworkParamWithValueRegeneratable(name, *value))
                continue;
            // Password fields never travel on into another page's markup.
            if (name.size() >= 5 && qc::equalsIgnoreCase(name.substr(0, 5), "KVEP_"))
                continue;
            if (!isPageParamWithValueRegeneratable(name, *value))
                continue;
            out.write("<input type=\"hidden\" name=\"" + qc::formatForHtmlAttribute(name) +
                      "\" value=\"" + qc::formatForHtmlAttribute(*value) + "\"" + end + "\n");
        }
    } catch (const fwException& e) {
        qc::ierr(e);
    }
}

void fwSystemPageTemplate::doExit(fwBrowserLink& link) {
    // Type and encoding must be set before any body output, and onExit may already write some.
    link.setContentType("text/html");
    link.setCharacterEncoding("UTF-8");
    onExit(link);
    if (link.validationErrorsPresent())
        doRegenerate(link);
}

bool fwSystemPageTemplate::isPageParamRegeneratable(const std::string& name) const {
    // Matches the marker anywhere in the name and with exact case; such parameters are not passed
    // on as hidden fields.
    return name.find("_fwSystemPageTemplate_") == std::string::npos;
}

void fwSystemPageTemplate::printHtmlPageHeader(fwBrowserLink& link, const fwPage& page,
                                               const std::string& title, bool /*flag*/) {
    link.println("<html>");
    link.println("<head>");
    link.println("<title>" + qc::formatForHtml(&link, title) + "</title>");
    link.println("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">");
    link.println("</head>");
    link.println("");
    link.println("<body bgcolor=\"#FFFFFF\" text=\"#000000\">");
    link.println("         <form name=\"Form1\" method=post action=\"fw?from=" +
                 qc::formatForHtmlAttribute(page.getName()) + "\">");
    link.println("            ");
}

void fwSystemPageTemplate::printHtmlPageFooter(fwBrowserLink& link) {
    // These three run before the form is closed, so what they print lies inside it.
    link.printPendingEndHtml();
    link.printOnLoadFunction();
    link.printSetAndClearAllFnsForAllComponents();
    link.println("</form>");
    link.println("</body>");
    link.println("</html>");
}

namespace {

struct Registry {
    commons::qvMutex lock;
    std::map<std::string, fwPageRegistry::Getter> pages QV_GUARDED_BY(lock);
};

Registry& registry() {
    // Built on first use, because pages register during static initialisation, whose order across
    // .cpp files is not fixed.
    static commons::qvProcessLifetime<Registry> r;
    return *r;
}

}  // namespace

void fwPageRegistry::registerPage(const std::string& fullClassName, Getter getter) {
    Registry& r = registry();
    commons::qvLockGuard guard(r.lock);
    // A second registration under the same name replaces the first. The key must equal
    // getFullClassName's text for a lookup by that name to succeed, so the macro needs the class
    // with all its namespaces.
    r.pages[fullClassName] = std::move(getter);
}

bool fwPageRegistry::find(const std::string& fullClassName, fwPage*& page) {
    Getter getter;
    {
        Registry& r = registry();
        commons::qvLockGuard guard(r.lock);
        auto it = r.pages.find(fullClassName);
        if (it == r.pages.end())
            return false;
        // The getter is copied under the lock and called after its release, so a getter that first
        // constructs its page can use the registry itself.
        getter = it->second;
    }
    page = getter();
    // True says only that the class is registered; page may still be null. On false, page is left
    // untouched.
    return true;
}

}  // namespace qorvel::fw
