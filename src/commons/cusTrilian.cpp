/*
 * Converts two three-state types into each other and to and from bool and text, by comparing
 * addresses with the static constants. The third state does not survive a trip through bool:
 * trOther becomes false, and false becomes trFalse.
 */
#include "commons/cusTrilian.h"

#include "commons/Trilian.h"

namespace qorvel::commons {

const Trilian& Trilian::fromBoolean(bool b) {
    return b ? True : False;
}
bool Trilian::toBoolean(const Trilian* v) {
    // A null pointer matches no constant, so it gives false without being dereferenced.
    return v == &True;
}

std::string Trilian::toString() const {
    if (this == &True)
        return "True";
    if (this == &False)
        return "False";
    return "Other";
}

const cusTrilian& Trilian::tocusTrilian() const {
    if (this == &True)
        return cusTrilian::trTrue;
    if (this == &False)
        return cusTrilian::trFalse;
    // Whatever is neither True nor False ends up here.
    return cusTrilian::trOther;
}

const cusTrilian& cusTrilian::fromBoolean(bool b) {
    return b ? trTrue : trFalse;
}
bool cusTrilian::toBoolean(const cusTrilian* v) {
    return v == &trTrue;
}

std::string cusTrilian::toString() const {
    if (this == &trTrue)
        return "trTrue";
    if (this == &trFalse)
        return "trFalse";
    if (this == &trOther)
        return "trOther";
    return "unknown";
}

const Trilian& cusTrilian::toTrilian() const {
    if (this == &trTrue)
        return Trilian::True;
    if (this == &trFalse)
        return Trilian::False;
    return Trilian::Other;
}

}  // namespace qorvel::commons
