/*
 * Two atomic flags and a locked error text drive the gate: start-up code sets them through
 * appHasStarted or appCannotStartDueError, and request threads read them through
 * hasAppStarted_ShowPageIfNot. Failure outranks success whichever is reported first, and nothing
 * here clears the failure flag again.
 */
#include "commons/fw/fwServletStartupCoordinator.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Values.h"
#include "commons/qvLifetime.h"

namespace qorvel::fw {

namespace qc = commons::qorvelComn;

fwServletStartupCoordinator& fwServletStartupCoordinator::getObj() {
    return commons::qvSingleton<fwServletStartupCoordinator>();
}

void fwServletStartupCoordinator::appHasStarted() {
    // A late success must not open the gate over a recorded failure, so it is reported and
    // dropped.
    if (gApplicationCannotStart.load()) {
        qc::showInternalError(
            "fwServletStartupCoordinator: appHasStarted was called after appCannotStartDueError "
            "was called. Ignoring call - leaving in error state");
        return;
    }
    gApplicationHasStarted.store(true);
}

void fwServletStartupCoordinator::appCannotStartDueError(const std::optional<std::string>& error) {
    if (gApplicationHasStarted.load()) {
        qc::showInternalError(
            "fwServletStartupCoordinator: appCannotStartDueError was called after appHasStarted "
            "was called. This call takes precedence.");
        // Closes a gate that was already open, so later requests get the failure page instead of
        // being served.
        gApplicationHasStarted.store(false);
    }
    {
        commons::qvLockGuard guard(gErrorLock);
        gError = error;
    }
    // Raised only after the text is stored: a request that sees this flag then also finds the
    // reason for the page. The other order could show a failure without its cause.
    gApplicationCannotStart.store(true);
}

// Returns a copy made under the lock, so the caller can format it while another thread stores a
// new text.
std::optional<std::string> fwServletStartupCoordinator::error() const {
    commons::qvLockGuard guard(gErrorLock);
    return gError;
}

bool fwServletStartupCoordinator::hasAppStarted_ShowPageIfNot(ContainerRequest* request,
                                                              ContainerResponse& response) {
    // Goes through the virtual two-argument form, so a subclass may decide by request; the base
    // version ignores both arguments and a null request is fine for it. On false the answer is
    // already written and the caller must add nothing.
    if (hasAppStarted(request, &response))
        return true;
    showErrorPage(response);
    return false;
}

void fwServletStartupCoordinator::showErrorPage(ContainerResponse& response) {
    std::string line;
    if (gApplicationCannotStart.load()) {
        line =
            "<html><head></head><body><table width=\"100%\"><tr height=\"150\"><td "
            "width=\"100%\" align=\"center\"></td></tr><tr><td width=\"100%\" "
            "align=\"center\">The server failed on startup due to error:<br><br>";
        // The error text may come from anywhere (an exception message): escaped as page text.
        line += qc::formatForHtml(nullptr, error());
        line += "<br><br> Contact the system administrator for more details.</td>";
        line += "</tr></table></body></html>";
    } else {
        line =
            "<html><head></head><body><table width=\"100%\"><tr height=\"150\"><td "
            "width=\"100%\" align=\"center\"></td></tr><tr><td width=\"100%\" "
            "align=\"center\">The server is starting up. Please try again later.</td></tr>"
            "</table></body></html>";
    }
    // A failed write, for example to a browser that has gone, is reported and not raised, so the
    // gate still answers false and the request ends normally.
    try {
        fwOutput& w = response.getWriter();
        w.write(line);
        w.write("\n");
    } catch (const std::exception& e) {
        qc::ierr("Exception printing the Server Starting Up page", e);
    }
}

}  // namespace qorvel::fw
