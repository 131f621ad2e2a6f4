// Self-check program: compares the bytes of its two arguments with
// qorvelComn::compareByteArrays and prints the outcome.
#include "commons/CompareResultType.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Numbers.h"

#include <cstdio>
#include <span>
#include <string>

namespace qorvelComn = qorvel::commons::qorvelComn;

int main(int argc, char** argv) {
    if (argc < 3) {
        qorvelComn::printToOut("Usage: TestFndComnApp <first text> <second text>");
        std::fflush(stdout);
        return 1;
    }
    const std::string a = argv[1];
    const std::string b = argv[2];
    // Text is UTF-8, the default character set: its bytes are the string's own.
    const auto& r = qorvelComn::compareByteArrays(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(a.data()), a.size()),
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
    qorvelComn::printToOut("Comparing\n   " + a + "\n   " + b + "\nResult:" + r.getName() +
                           ", int is " + std::to_string(r.getCompareInt()) + ", startswith is " +
                           (r.getIsStartsWith() ? "true" : "false"));
    std::fflush(stdout);
    return 0;
}
