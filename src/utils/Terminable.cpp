/*
 * Builds the default text of a Terminable from its run-time type name, "@" and its address.
 */
#include "utils/Terminable.h"

#include <cstdio>
#include <typeinfo>

#include "log2/Log.h"

namespace norvane::utils {

std::string Terminable::toString() const {
    char address[32];
    std::snprintf(address, sizeof address, "@%p", static_cast<const void*>(this));
    return log2::Log::typeName(typeid(*this)) + address;
}

}  // namespace norvane::utils
