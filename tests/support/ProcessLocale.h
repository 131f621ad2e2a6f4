// Test helper: runs one test under a locale as a process started with LC_ALL set to it would
// (the C library's locale by setlocale and ICU's default locale), and restores both. The
// locale must be installed (scripts/install-deps.sh generates the ones the tests use).
#pragma once

#include <unicode/locid.h>

#include <clocale>
#include <stdexcept>
#include <string>

namespace norvane::testsupport {

class ProcessLocale {
public:
    // name as for LC_ALL ("tr_TR.UTF-8"); ICU's default takes the part before the dot.
    explicit ProcessLocale(const std::string& name) : oldIcu_(icu::Locale::getDefault()) {
        const char* old = std::setlocale(LC_ALL, nullptr);
        oldC_ = old ? old : "C";
        if (!std::setlocale(LC_ALL, name.c_str()))
            throw std::runtime_error("Locale " + name + " is not installed");
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name.substr(0, name.find('.')).c_str()), status);
    }
    ~ProcessLocale() {
        std::setlocale(LC_ALL, oldC_.c_str());
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(oldIcu_, status);
    }
    ProcessLocale(const ProcessLocale&) = delete;
    ProcessLocale& operator=(const ProcessLocale&) = delete;

private:
    std::string oldC_;
    icu::Locale oldIcu_;
};

}  // namespace norvane::testsupport
