// Result object returned by library operations instead of throwing.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace qorvel::commons {

// [[nodiscard]]: a result nobody reads is a failure nobody sees. Constructors from text are
// explicit, so `return "saved";` does not quietly become a failure.
class [[nodiscard]] FnResult {
public:
    static constexpr int32_t INTERNALERROR = 1;
    static constexpr int32_t SETUPERROR = 2;

    bool gOk = false;
    // The message; also the success remark. None reads as "null".
    std::optional<std::string> gErrorMessage;
    // INTERNALERROR, SETUPERROR or anything else (normally 0) for a plain error.
    int32_t gErrorType = 0;

    // Failure with the empty message.
    FnResult();
    // Failure with the exception's message ("null" when it has none).
    explicit FnResult(const std::exception& e);
    // Failure with a message (a null pointer is an absent message).
    explicit FnResult(const char* message, int32_t kind = 0);
    explicit FnResult(const std::string& message, int32_t kind = 0);
    // Failure: message + ":" + the exception's message.
    FnResult(const std::string& message, const std::exception& e, int32_t kind = 0);
    FnResult(const char* message, const std::exception& e, int32_t kind = 0);
    explicit FnResult(bool ok);
    FnResult(bool ok, std::optional<std::string> message, int32_t kind = 0);

    void RealConstructor(bool ok, std::optional<std::string> message, int32_t kind);
    // Appends s to the message (absent parts read as "null").
    void AddToErrorString(const std::optional<std::string>& s);
    // "Ok " + message, or "Internal Error:", "Setup Error:", "Error:" + message.
    std::string getErrorString() const;
    std::string toString() const { return getErrorString(); }
};

}  // namespace qorvel::commons
