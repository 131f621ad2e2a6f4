// Test helper: captures diagnostic lines and fixes the clock, locale and zone of the stamps.
#pragma once

#include "commons/qorvelComn_Diagnostics.h"

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvane::testsupport {

// 2024-03-05 14:07:09.123 UTC
inline constexpr int64_t kFixedMs = 1709647629123LL;
// The text of kFixedMs in UTC; the two must change together, since ierrLine builds its expected
// lines from this one.
inline constexpr const char* kFixedStamp = "2024Mar05-140709.123";

// Changes process-wide state while alive (ICU's default locale and zone, the diagnostics clock and
// writer), so two captures must not overlap.
class DiagnosticsCapture {
public:
    DiagnosticsCapture() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale::getUS(), status);
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
        qorvel::commons::qorvelComn::refreshLogStampFormat();
        qorvel::commons::qorvelComn::setDiagnosticsClock(
            std::make_shared<qorvel::commons::qvManualClock>(kFixedMs));
        // The writer keeps a pointer to this object, so the destructor has to detach it before
        // text_ and lock_ go away.
        qorvel::commons::qorvelComn::setOutputWriter([this](std::string_view line) {
            std::lock_guard<std::mutex> g(lock_);
            text_.append(line);
        });
    }
    // Resets the writer, clock and debug sink; the default locale and zone stay at US and UTC.
    ~DiagnosticsCapture() {
        qorvel::commons::qorvelComn::setOutputWriter(nullptr);
        qorvel::commons::qorvelComn::setDiagnosticsClock(nullptr);
        qorvel::commons::qorvelComn::setDebugLogSink(nullptr);
    }
    std::string text() {
        std::lock_guard<std::mutex> g(lock_);
        return text_;
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::string t = text();
        size_t start = 0;
        while (start < t.size()) {
            size_t nl = t.find('\n', start);
            // An unterminated last line still counts: "a\nb" gives a and b, while "a\n" gives only
            // a because start then equals the size.
            if (nl == std::string::npos)
                nl = t.size();
            out.push_back(t.substr(start, nl - start));
            start = nl + 1;
        }
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> g(lock_);
        text_.clear();
    }

private:
    std::mutex lock_;
    std::string text_;
};

inline std::string ierrLine(const std::string& message) {
    return std::string("[") + kFixedStamp + "] INTERNALERROR:" + message + "\n";
}

}  // namespace norvane::testsupport
