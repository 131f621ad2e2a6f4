// Mutable out-parameter holders of floating-point numbers, and the library's floating-point
// text: shortest round-trip digits; plain notation with at least one decimal for magnitudes in
// [0.001, 10^7), otherwise d.dddE<exp> ("1.0E7", "5.0E-4"); "0.0", "-0.0", "NaN", "Infinity".
#pragma once

#include <string>

namespace qorvel::commons {

std::string javaDoubleText(double v);
std::string javaFloatText(float v);

class ByRefDouble {
public:
    double value = 0;
    ByRefDouble() = default;
    std::string toString() const { return javaDoubleText(value); }
};

}  // namespace qorvel::commons
