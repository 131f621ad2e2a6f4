/*
 * Shows an internal error inside the framework's ordinary page frame. doGenerateEx stores the
 * message and exception in the two holders, then starts generation; onGenerate reads them back
 * through writePage, so the page object keeps no data of its own about a request. The process-wide
 * trace switch is read at output time, not when the error is stored.
 */
#include "commons/fw/fwPageInternalError.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Values.h"
#include "commons/qvLifetime.h"

#include <atomic>

namespace qorvel::fw {

namespace qc = commons::qorvelComn;

QV_FW_REGISTER_PAGE(qorvel::fw::fwPageInternalError, qorvel::fw::fwPageInternalError::Obj);

fwPageInternalError* fwPageInternalError::Obj() {
    static commons::qvProcessLifetime<fwPageInternalError> instance;
    return instance.get();
}

namespace {

// One flag for the whole process, atomic because request threads may read it while the application
// sets it.
std::atomic<bool> gShowsTrace{false};

}  // namespace

void fwPageInternalError::setShowsTrace(bool shows) {
    gShowsTrace.store(shows);
}

bool fwPageInternalError::showsTrace() {
    return gShowsTrace.load();
}

// An absent message is stored as an empty string, and a null exception as an empty std::any, which
// writePage later takes as no trace to show.
void fwPageInternalError::initialize(fwBrowserLink& link, const std::optional<std::string>& message,
                                     std::exception_ptr exception) {
    ErrorMessageSH.setString(link, message.value_or(""));
    ExceptionObjectOH.setObject(link, exception ? std::any(exception) : std::any());
}

void fwPageInternalError::doGenerateEx(fwBrowserLink& link,
                                       const std::optional<std::string>& message,
                                       std::exception_ptr exception) {
    initialize(link, message, std::move(exception));
    doGenerate(link);
}

namespace {

// Rethrows the exception to learn its type. The pointer must not be null, which writePage checks
// before calling; anything not derived from std::exception gives the fixed text.
std::string traceText(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return qc::getStackTraceAsString(ex);
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

// A std::exception raised while writing goes to qc::ierr and ends here, so the page may stay
// partly written; other exception types pass through to the caller.
void fwPageInternalError::onGenerate(fwBrowserLink& link) {
    try {
        writePage(link);
    } catch (const std::exception& e) {
        qc::ierr(e);
    }
}

void fwPageInternalError::writePage(fwBrowserLink& link) {
    const bool xml = link.getPageMarkupType().getRequiresWellFormedXml();
    printHtmlPageHeader(link, *this, "Internal Error", false);
    link.println("        <table width=\"100%\" border=\"0\" cellspacing=\"5\" cellpadding=\"5\">");
    link.println("          <tr>");
    link.println("            <td width=\"12%\">&nbsp;</td>");
    link.println("            <td width=\"77%\" valign=\"top\" class=\"mxbody\">");
    link.println(
        "              <p>An error has occurred on this page. Please contact support.</p>");
    link.println("              </td>");
    link.println("            <td width=\"11%\">&nbsp;</td>");
    link.println("          </tr>");
    link.println("          <tr>");
    link.println("            <td>&nbsp;</td>");
    link.println("            <td>");
    link.println(qc::formatForHtml(&link, ErrorMessageSH.getString(link)));
    link.println(xml ? "          <br /><br />" : "          <br><br>");
    // The copy must stay in a local: the pointer form of any_cast points into it, and gives null
    // instead of throwing when the holder is empty or has another type.
    std::any stored = ExceptionObjectOH.getObject(link);
    if (const auto* e = std::any_cast<std::exception_ptr>(&stored); e && *e && showsTrace()) {
        std::string trace = traceText(*e);
        // Escapes and prints the trace line by line. "a\nb\n" prints "a" and "b" and stops with
        // start at 4, so a final newline adds no empty line.
        size_t start = 0;
        while (start < trace.size()) {
            size_t nl = trace.find('\n', start);
            if (nl == std::string::npos)
                nl = trace.size();
            link.println(qc::formatForHtml(&link, trace.substr(start, nl - start)));
            start = nl + 1;
        }
    }
    link.println("            </td>");
    link.println("            <td>&nbsp;</td>");
    link.println("          </tr>");
    link.println("        </table>");
    printPassthroughHiddens(link);
    printHtmlPageFooter(link);
}

}  // namespace qorvel::fw
