/*
 * An empty holder prints "null"; a stored 0 is still formatted as a date.
 */
#include "commons/ByRefDate.h"

#include "commons/qorvelComn_Dates.h"

namespace qorvel::commons {

std::string ByRefDate::toString() const {
    if (!value)
        return "null";
    return qorvelComn::standardDateText(*value);
}

}  // namespace qorvel::commons
