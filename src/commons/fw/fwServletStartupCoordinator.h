// The start-up gate: records whether the application's start-up has finished or failed, and
// until it has succeeded answers requests itself with a short page (starting up, or failed
// and why). States: starting → started, starting or started → failed (final).
//
// One instance per process (getObj). The state is read and written without a lock; every
// write is at once visible to all request threads.
#pragma once

#include "commons/fw/fwContainer.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <optional>
#include <string>

namespace qorvel::fw {

class fwServletStartupCoordinator {
public:
    [[nodiscard]] static fwServletStartupCoordinator& getObj();

    virtual void appCannotStartDueError(const std::optional<std::string>& error);
    virtual void appHasStarted();
    [[nodiscard]] virtual bool hasAppStarted() const { return gApplicationHasStarted.load(); }
    [[nodiscard]] virtual bool hasAppStarted(ContainerRequest*, ContainerResponse*) const {
        return hasAppStarted();
    }
    // True when started; otherwise writes the gate page (the whole answer) and gives false.
    virtual bool hasAppStarted_ShowPageIfNot(ContainerRequest* request,
                                             ContainerResponse& response);
    [[nodiscard]] virtual bool hasAppStartupReachedFinalState() const {
        return gApplicationHasStarted.load() || gApplicationCannotStart.load();
    }
    virtual ~fwServletStartupCoordinator() = default;

    fwServletStartupCoordinator() = default;
    fwServletStartupCoordinator(const fwServletStartupCoordinator&) = delete;
    fwServletStartupCoordinator& operator=(const fwServletStartupCoordinator&) = delete;

private:
    void showErrorPage(ContainerResponse& response);
    [[nodiscard]] std::optional<std::string> error() const;

    std::atomic<bool> gApplicationHasStarted{false};
    std::atomic<bool> gApplicationCannotStart{false};
    mutable commons::qvMutex gErrorLock;
    std::optional<std::string> gError QV_GUARDED_BY(gErrorLock);
};

}  // namespace qorvel::fw
