/*
 * Records the call stack when an exception is made and turns exceptions into text. The text
 * functions build on each other: exceptionText joins exceptionTypeName with exceptionMessage,
 * which first asks a qorvelThrowable whether it was given a message. An exception without one is
 * therefore shown by its type alone.
 */
#include "commons/qorvelThrowable.h"
#include "commons/qvLifetime.h"

#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>

#include <typeinfo>

namespace qorvel::commons {

namespace {

// Holds at most 128 addresses. The vector is shared, so copies of an exception point at the same
// frames.
std::shared_ptr<const std::vector<const void*>> captureFrames() {
    // Skip this helper and the qorvelThrowable constructor.
    boost::stacktrace::stacktrace st(2, 128);
    auto frames = std::make_shared<std::vector<const void*>>();
    frames->reserve(st.size());
    for (const auto& f : st)
        frames->push_back(f.address());
    return frames;
}

const std::vector<const void*>& noFrames() {
    static const qvProcessLifetime<const std::vector<const void*>> empty;
    return *empty;
}

}  // namespace

qorvelThrowable::qorvelThrowable(bool hasMessage, std::exception_ptr cause)
    : gFrames(captureFrames()), gCause(std::move(cause)), gHasMessage(hasMessage) {}

const std::vector<const void*>& qorvelThrowable::stackFrames() const {
    return gFrames ? *gFrames : noFrames();
}

std::string exceptionTypeName(const std::exception& e) {
    return boost::core::demangle(typeid(e).name());
}

std::optional<std::string> exceptionMessage(const std::exception& e) {
    // qorvelThrowable does not derive from std::exception, so this casts sideways within the whole
    // object; for other exceptions it gives null and what() is used.
    if (const auto* t = dynamic_cast<const qorvelThrowable*>(&e); t && !t->hasMessage()) {
        return std::nullopt;
    }
    return std::string(e.what());
}

std::string exceptionMessageOrNull(const std::exception& e) {
    auto m = exceptionMessage(e);
    return m ? *m : std::string("null");
}

std::string exceptionText(const std::exception& e) {
    std::string text = exceptionTypeName(e);
    if (auto m = exceptionMessage(e)) {
        text += ": ";
        text += *m;
    }
    return text;
}

std::string exceptionText(const std::exception_ptr& e) {
    if (!e)
        return "null";
    try {
        // Rethrowing gives access to the object behind the pointer; a thrown value outside
        // std::exception ends in the last handler.
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return exceptionText(ex);
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace qorvel::commons
