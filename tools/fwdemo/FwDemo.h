// The demonstration web application of the framework: its dispatcher and pages, served by the
// cpp-httplib container. The dispatcher denies by default: a page says whether the visitor may
// see it (true; false: the not-logged-in page; other: 403), a page's own form is taken back
// only by POST from the same origin, and the anti-framing header is sent unless the settings
// allow framing. Unknown page names get the internal-error page.
//
// Pages are process-wide and run on the container's worker threads.
#pragma once

#include "commons/cusTrilian.h"
#include "commons/fw/fwPage.h"
#include "commons/fw/httpcontainer/fwHttpServer.h"

#include <string>

namespace norvane::fwdemo {

// A page of the demonstration with its own access verdict.
class DemoPage : public qorvel::fw::fwSystemPageTemplate {
public:
    DemoPage(std::string name, std::string title)
        : fwSystemPageTemplate(std::move(name), std::move(title)) {
        gCallFromRealThread = true;
    }
    [[nodiscard]] virtual const qorvel::commons::cusTrilian& loginVerdict(
        qorvel::fw::fwBrowserLink&) const {
        return qorvel::commons::cusTrilian::trTrue;
    }
    void onExit(qorvel::fw::fwBrowserLink& link) override;
    // The frame around writeBody.
    void onGenerate(qorvel::fw::fwBrowserLink& link) override;

protected:
    virtual void writeBody(qorvel::fw::fwBrowserLink& link) = 0;
    // Reads the posted form; the default shows the page again.
    virtual void handleForm(qorvel::fw::fwBrowserLink&) {}
};

class FwDemo {
public:
    // Handles one request (any worker thread).
    static void dispatch(qorvel::fw::httpcontainer::fwHttpRequest& request,
                         qorvel::fw::httpcontainer::fwHttpResponse& response);
    // Command line: --bind HOST --port N --conf FILE [--allow-framing]
    // [--startup-delay-ms N] [--startup-error TEXT]
    static int main(int argc, char** argv);
};

}  // namespace norvane::fwdemo
