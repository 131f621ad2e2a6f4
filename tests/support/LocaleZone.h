// Test helper: sets ICU's default time zone (the library's zone of that id: the system's rules)
// and locale for one test and restores them.
#pragma once

#include "commons/qvTimeZones.h"

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>
#include <string>

namespace norvane::testsupport {

class LocaleZone {
public:
    LocaleZone(const std::string& zone, const char* locale = "en_US")
        : oldZone_(icu::TimeZone::createDefault()), oldLocale_(icu::Locale::getDefault()) {
        set(zone, locale);
    }
    ~LocaleZone() {
        icu::TimeZone::adoptDefault(oldZone_.release());
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(oldLocale_, status);
    }
    static void set(const std::string& zone, const char* locale) {
        icu::TimeZone::adoptDefault(qorvel::commons::qvTimeZones::createTimeZone(zone).release());
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
    }

private:
    std::unique_ptr<icu::TimeZone> oldZone_;
    icu::Locale oldLocale_;
};

}  // namespace norvane::testsupport
