// The demonstration web application of the framework: its dispatcher and pages, served by the
// cpp-httplib container. The dispatcher denies by default: a page says whether the visitor may
// see it (true; false: the not-logged-in page; other: 403), a page's own form is taken back
// only by POST from the same origin, and the anti-framing header is sent unless the settings
// allow framing. Refusals and unknown pages get the demo's short message pages; a failing
// page gets the internal-error page named by the settings, else the demo's own.
//
// Pages are process-wide and run on the container's worker threads.
#pragma once

#include "commons/cusTrilian.h"
#include "commons/fw/fwPage.h"
#include "commons/fw/httpcontainer/fwHttpServer.h"

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace norvane::fwdemo {

// A page of the demonstration with its own access verdict. Its frame: the stylesheet, a link to
// the start page, the title as heading and one sentence on what the page shows.
class DemoPage : public qorvel::fw::fwSystemPageTemplate {
public:
    DemoPage(std::string name, std::string title, std::string intro = {})
        : fwSystemPageTemplate(std::move(name), std::move(title)), gIntro(std::move(intro)) {
        gCallFromRealThread = true;
    }
    [[nodiscard]] virtual const qorvel::commons::cusTrilian& loginVerdict(
        qorvel::fw::fwBrowserLink&) const {
        return qorvel::commons::cusTrilian::trTrue;
    }
    // Reads the posted form and shows the page again; a form whose session state is gone is
    // read as never sent, and the page shows as on a first visit.
    void onExit(qorvel::fw::fwBrowserLink& link) override;
    // The frame around writeBody.
    void onGenerate(qorvel::fw::fwBrowserLink& link) override;

protected:
    virtual void writeBody(qorvel::fw::fwBrowserLink& link) = 0;
    // Reads the posted form; the default shows the page again.
    virtual void handleForm(qorvel::fw::fwBrowserLink&) {}
    // Whether the session still holds what the page's form needs (false after the idle
    // timeout, or for a visitor whose cookie was dropped).
    [[nodiscard]] virtual bool formStateKept(qorvel::fw::fwBrowserLink&) const { return true; }

    // One control with its caption beside it: a label when the control is a form field, a plain
    // caption for links and buttons (a label would pass a click on it to the first button).
    static void labelled(qorvel::fw::fwBrowserLink& link, std::string_view caption,
                         const std::function<void()>& writeControl);
    static void captioned(qorvel::fw::fwBrowserLink& link, std::string_view caption,
                          const std::function<void()>& writeControl);
    // A caption over a group of controls written together (a radio group).
    static void grouped(qorvel::fw::fwBrowserLink& link, std::string_view caption,
                        const std::function<void()>& writeControls);
    // What the server read back (the element is there, empty, before the first post).
    static void readBack(qorvel::fw::fwBrowserLink& link, const std::string& text);

private:
    const std::string gIntro;
};

// The demo's own answer pages and files. Request threads and runner threads.
class FwDemoFrame {
public:
    // A short HTML page of the demo: status, heading and its content (HTML), with the
    // stylesheet and a link to the start page.
    static void writeMessagePage(qorvel::fw::httpcontainer::fwHttpResponse& response, int status,
                                 std::string_view heading, std::string_view bodyHtml);
    // The same with one paragraph of text.
    static void writeMessage(qorvel::fw::httpcontainer::fwHttpResponse& response, int status,
                             std::string_view heading, std::string_view text);
    // A failed page, status 500: the internal-error page the settings name, else the demo's own,
    // whose trace (only where traces are shown, see fwPageInternalError) keeps its lines. The
    // caller has dropped what the page wrote.
    static void writeFailure(qorvel::fw::fwBrowserLink& link,
                             qorvel::fw::httpcontainer::fwHttpResponse& response,
                             const std::string& message, const std::exception_ptr& failure);
    // The stylesheet and the images; true when the request was for one (and has been answered).
    static bool serveFile(qorvel::fw::httpcontainer::fwHttpRequest& request,
                          qorvel::fw::httpcontainer::fwHttpResponse& response);
};

class FwDemo {
public:
    // Handles one request (any worker thread).
    static void dispatch(qorvel::fw::httpcontainer::fwHttpRequest& request,
                         qorvel::fw::httpcontainer::fwHttpResponse& response);
    // Command line: --bind HOST --port N --conf FILE [--allow-framing] [--development]
    // [--startup-delay-ms N] [--startup-error TEXT]; --development shows the trace of a failure
    // on the error page.
    static int main(int argc, char** argv);
};

}  // namespace norvane::fwdemo
