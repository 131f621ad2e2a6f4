#pragma once

#include <atomic>
#include <exception>
#include <string>
#include <string_view>

#include "commandline/EnMessageLevel.h"

namespace norvane::commandline {

// The client's console printer (all output on standard output, one whole line per message),
// banner, manual and category names.
class NVXLComn {
public:
    NVXLComn() = delete;

    // The console threshold; starts at Nothing and is set by the verbosity step of a run.
    static inline std::atomic<EnMessageLevel> gCurrentErrorLevel{EnMessageLevel::Nothing};

    // Prints the text as one line when the threshold allows it. Error always prints;
    // BriefSummary prints only at the BriefSummary threshold; Nothing or an unknown level is a
    // programming error (std::logic_error).
    static void showMessage(EnMessageLevel level, std::string_view text);
    static void deb(std::string_view text) { showMessage(EnMessageLevel::Debug, text); }
    static void info(std::string_view text) { showMessage(EnMessageLevel::Info, text); }

    // Internal-error report at Debug: text, failure type, message ("null" when empty) and a
    // stack trace.
    static void ierr(std::string_view text);
    static void ierr(std::string_view text, const std::exception& failure);
    static void ierr(const std::exception& failure);
    static std::string formatInternalError(const std::string* text, const std::exception& failure);

    // The three banner lines and the manual, printed whatever the threshold.
    static void showAppInfo();
    static void showHelp();

    // One line on standard output, written whole, whatever the threshold.
    static void println(std::string_view text);

    // Category code (1 alert, 2 promotion, 4 notification) of a name, compared without case;
    // NVXLParsingError "Unknown category '<text>'" for others.
    static int convertCategoryValueToInt(std::string_view text);

private:
    static void internalShowMessage(EnMessageLevel level, std::string_view text);
};

}  // namespace norvane::commandline
