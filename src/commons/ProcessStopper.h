// A stop request that a controlling thread sets and a worker polls; the two exceptions let
// the worker abandon its work when it is set.
#pragma once

#include "commons/qorvelException.h"
#include "commons/qorvelThrowable.h"

#include <atomic>
#include <exception>
#include <string>

namespace qorvel::commons {

// Thrown to abandon work; derives from neither std::runtime_error nor std::logic_error, so
// ordinary handlers of those do not catch it.
class qvProcessStoppedError : public std::exception, public qorvelThrowable {
public:
    qvProcessStoppedError() : qorvelThrowable(false, nullptr) {}
    explicit qvProcessStoppedError(std::string message)
        : qorvelThrowable(true, nullptr), gMessage(std::move(message)) {}
    qvProcessStoppedError(std::string message, std::exception_ptr cause)
        : qorvelThrowable(true, std::move(cause)), gMessage(std::move(message)) {}
    explicit qvProcessStoppedError(std::exception_ptr cause)
        : qorvelThrowable(cause != nullptr, cause),
          gMessage(cause ? exceptionText(cause) : std::string()) {}
    const char* what() const noexcept override { return gMessage.c_str(); }

private:
    std::string gMessage;
};

// The same as an ordinary, declared failure.
class qvProcessStoppedManuallyException : public qorvelException {
public:
    using qorvelException::qorvelException;
};

class ProcessStopper {
public:
    ProcessStopper() = default;

    bool haveToStop() const { return gHaveToStop.load(); }
    // Sets the flag for good.
    void shutdownWhenPossible() { gHaveToStop.store(true); }

    // False for a null stopper.
    static bool safeHaveToStop(const ProcessStopper* stopper) {
        return stopper && stopper->haveToStop();
    }
    // Throws qvProcessStoppedError (no message) when a stop is requested.
    static void safeThrowExceptionIfStop(const ProcessStopper* stopper) {
        if (safeHaveToStop(stopper))
            throw qvProcessStoppedError();
    }
    // Throws qvProcessStoppedManuallyException (no message) when a stop is requested.
    static void safeThrowRealExceptionIfStop(const ProcessStopper* stopper) {
        if (safeHaveToStop(stopper))
            throw qvProcessStoppedManuallyException();
    }

private:
    std::atomic<bool> gHaveToStop{false};
};

}  // namespace qorvel::commons
