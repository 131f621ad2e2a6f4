// The demonstration's page frame, its message and failure pages, and its built-in files.
#include "FwDemo.h"
#include "FwDemoFiles.h"

#include "commons/fw/fwPageInternalError.h"
#include "commons/fw/fwSettings.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Values.h"

namespace norvane::fwdemo {

using namespace qorvel::fw;
namespace qc = qorvel::commons::qorvelComn;

namespace {

constexpr const char* kStartPage = "DemoIndexPage";

// Passes no browser link, so it also serves the message pages, which are written from a response
// alone.
std::string html(std::string_view text) {
    return qc::formatForHtml(nullptr, std::string(text));
}

// Everything before the page's own content. Paths are absolute: a message page may answer any
// address.
std::string head(std::string_view title, bool withStartLink) {
    // Leaves the body element open; whoever calls this writes the content and the end of the page.
    // The title is escaped in both places it appears.
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
        html(title) + "</title>\n<link rel=\"stylesheet\" href=\"/fwdemo.css\">\n</head>\n<body>\n";
    if (withStartLink)
        out += "<nav><a id=\"startPage\" href=\"/fw\">&larr; Start page</a></nav>\n";
    return out + "<h1>" + html(title) + "</h1>\n";
}

std::string traceOf(const std::exception_ptr& failure) {
    try {
        // Rethrowing is the way to reach the object behind an exception_ptr. The pointer must not
        // be null here; writeFailure tests that first.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return qc::getStackTraceAsString(e);
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

// The order matters: the form is opened before writeBody, so the page's controls and the hidden
// fields after them belong to it and are posted. Page scripts address it as document.Form1.
void DemoPage::onGenerate(fwBrowserLink& link) {
    link.println(head(getTitle(), getName() != kStartPage));
    if (!gIntro.empty())
        link.println("<p class=\"intro\">" + html(gIntro) + "</p>");
    link.println("<form name=\"Form1\" method=post action=\"fw?from=" +
                 qc::formatForHtmlAttribute(getName()) + "\">");
    writeBody(link);
    printPassthroughHiddens(link);
    printHtmlPageFooter(link);
}

void DemoPage::labelled(fwBrowserLink& link, std::string_view caption,
                        const std::function<void()>& writeControl) {
    // The control is written inside the label, so a click on the caption reaches it. A label
    // serves one control, which is why captioned uses plain spans for links and groups of
    // controls.
    link.println("<div class=\"field\"><label><span class=\"caption\">" + html(caption) +
                 "</span>");
    writeControl();
    link.println("</label></div>");
}

void DemoPage::captioned(fwBrowserLink& link, std::string_view caption,
                         const std::function<void()>& writeControl) {
    link.println("<div class=\"field\"><span class=\"caption\">" + html(caption) +
                 "</span><span class=\"controls\">");
    writeControl();
    link.println("</span></div>");
}

void DemoPage::grouped(fwBrowserLink& link, std::string_view caption,
                       const std::function<void()>& writeControls) {
    link.println("<fieldset><legend>" + html(caption) + "</legend>");
    writeControls();
    link.println("</fieldset>");
}

void DemoPage::readBack(fwBrowserLink& link, const std::string& text) {
    // Without text only the heading is dropped; the "readback" element is always written, if
    // empty.
    if (!text.empty())
        link.println("<h2>What the server read from the last post</h2>");
    link.println("<pre id=\"readback\">" + html(text) + "</pre>");
}

// The heading is escaped by head, but bodyHtml is inserted as it is: callers must escape any text
// in it, as writeMessage does.
void FwDemoFrame::writeMessagePage(httpcontainer::fwHttpResponse& response, int status,
                                   std::string_view heading, std::string_view bodyHtml) {
    response.setStatus(status);
    response.setContentType("text/html");
    response.setCharacterEncoding("UTF-8");
    response.getWriter().write(head(heading, true) + "<main>\n" + std::string(bodyHtml) +
                               "\n</main>\n</body>\n</html>\n");
}

void FwDemoFrame::writeMessage(httpcontainer::fwHttpResponse& response, int status,
                               std::string_view heading, std::string_view text) {
    writeMessagePage(response, status, heading, "<p class=\"message\">" + html(text) + "</p>");
}

void FwDemoFrame::writeFailure(fwBrowserLink& link, httpcontainer::fwHttpResponse& response,
                               const std::string& message, const std::exception_ptr& failure) {
    // Set before either way of writing the page, so a configured error page is also sent with
    // status 500.
    response.setStatus(500);
    // The cast gives null both when no page is set and when the object is of another type; in
    // either case the built-in page below is written.
    if (auto* configured = dynamic_cast<fwPageInternalError*>(
            fwSettings::getObj()->gInternalErrorPageObj.load())) {
        configured->doGenerateEx(link, message, failure);
        return;
    }
    std::string body = "<p class=\"message\">An error has occurred: " + html(message) + "</p>";
    // The null test comes first because traceOf needs a real exception, and the trace is shown
    // only when the error page's setting allows it.
    if (failure && fwPageInternalError::showsTrace())
        body += "\n<pre class=\"trace\">" + html(traceOf(failure)) + "</pre>";
    writeMessagePage(response, 500, "Internal error", body);
}

// Compares the whole path with the names in the built-in table, so no file is read from disk. On
// false the response is untouched and the caller can still answer the request in another way.
bool FwDemoFrame::serveFile(httpcontainer::fwHttpRequest& request,
                            httpcontainer::fwHttpResponse& response) {
    const std::string path = request.getPath();
    for (const FwDemoFile& file : kFwDemoFiles) {
        if (file.path == path) {
            response.setContentType(std::string(file.contentType));
            // The stylesheet's type names its character set; an image has none.
            response.setCharacterEncoding("");
            // The files change only with the program.
            response.addHeader("Cache-Control", "max-age=3600");
            response.getOutputStream().write(file.bytes);
            return true;
        }
    }
    return false;
}

}  // namespace norvane::fwdemo
