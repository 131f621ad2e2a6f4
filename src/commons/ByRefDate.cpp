#include "commons/ByRefDate.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace qorvel::commons {

std::string ByRefDate::toString() const {
    if (!value)
        return "null";
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat fmt(icu::UnicodeString("EEE MMM dd HH:mm:ss zzz yyyy"),
                              icu::Locale::getUS(), status);
    if (U_FAILURE(status))
        return std::to_string(*value);
    icu::UnicodeString text;
    fmt.format(static_cast<UDate>(*value), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace qorvel::commons
