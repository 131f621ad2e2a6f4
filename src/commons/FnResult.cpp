/*
 * Builds results from text, exceptions or a flag, and renders them as one line of text. The
 * constructors all go through RealConstructor, which sets the three fields together. An absent
 * message is kept apart from an empty one until the text is built, where it reads as "null".
 */
#include "commons/FnResult.h"

#include "commons/qorvelThrowable.h"

namespace qorvel::commons {

namespace {
std::optional<std::string> fromPointer(const char* m) {
    return m ? std::optional<std::string>(m) : std::nullopt;
}
// Message "Save failed" and an exception saying "disk full" give "Save failed:disk full"; no space
// is added.
std::string withException(const std::optional<std::string>& m, const std::exception& e) {
    return (m ? *m : std::string("null")) + ":" + exceptionMessageOrNull(e);
}
}  // namespace

FnResult::FnResult() {
    RealConstructor(false, std::string(), 0);
}
FnResult::FnResult(const std::exception& e) {
    RealConstructor(false, exceptionMessageOrNull(e), 0);
}
FnResult::FnResult(const char* message, int32_t kind) {
    RealConstructor(false, fromPointer(message), kind);
}
FnResult::FnResult(const std::string& message, int32_t kind) {
    RealConstructor(false, message, kind);
}
FnResult::FnResult(const std::string& message, const std::exception& e, int32_t kind) {
    RealConstructor(false, withException(message, e), kind);
}
FnResult::FnResult(const char* message, const std::exception& e, int32_t kind) {
    RealConstructor(false, withException(fromPointer(message), e), kind);
}
FnResult::FnResult(bool ok) {
    RealConstructor(ok, std::string(), 0);
}
FnResult::FnResult(bool ok, std::optional<std::string> message, int32_t kind) {
    RealConstructor(ok, std::move(message), kind);
}

void FnResult::RealConstructor(bool ok, std::optional<std::string> message, int32_t kind) {
    gOk = ok;
    gErrorMessage = std::move(message);
    gErrorType = kind;
}

// Joins without a separator: "a" plus "b" gives "ab", and an absent message plus "b" gives
// "nullb".
void FnResult::AddToErrorString(const std::optional<std::string>& s) {
    std::string joined = gErrorMessage ? *gErrorMessage : std::string("null");
    joined += s ? *s : std::string("null");
    gErrorMessage = std::move(joined);
}

std::string FnResult::getErrorString() const {
    std::string text;
    // Success is tested first, so the error type of a successful result does not show.
    if (gOk) {
        text = "Ok ";
    } else if (gErrorType == INTERNALERROR) {
        text = "Internal Error:";
    } else if (gErrorType == SETUPERROR) {
        text = "Setup Error:";
    } else {
        text = "Error:";
    }
    text += gErrorMessage ? *gErrorMessage : std::string("null");
    return text;
}

}  // namespace qorvel::commons
