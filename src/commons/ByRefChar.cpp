/*
 * Widens the stored UTF-16 unit to a code point and encodes it as UTF-8.
 */
#include "commons/ByRefChar.h"

#include "commons/qorvelComn_Strings.h"

namespace qorvel::commons {

std::string ByRefChar::toString() const {
    std::string out;
    qorvelComn::appendUtf8(out, static_cast<char32_t>(value));
    return out;
}

}  // namespace qorvel::commons
