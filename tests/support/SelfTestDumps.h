// Test helper: what the circular lists' self-tests print.
#pragma once

#include <string>
#include <vector>

namespace norvane::testsupport {

// Indexes restart at 0 in each dump, whatever the values: {101, 102} gives size 2, then "element 0
// is 101" and "element 1 is 102".
inline std::string circularDump(const std::vector<int>& values) {
    std::string out = "**Dumping; Size is " + std::to_string(values.size()) + "\n";
    for (size_t i = 0; i < values.size(); ++i)
        out += "element " + std::to_string(i) + " is " + std::to_string(values[i]) + "\n";
    return out + "**end of dump\n";
}

// Between dumps the values leave at the front and join at the back: 100 goes, 103 and 104 come,
// 101 goes, 105 and 106 come.
inline std::string circularListIntSelfTest() {
    return "Size is 0\n" + circularDump({100, 101, 102}) + circularDump({101, 102}) +
           circularDump({101, 102, 103, 104}) + circularDump({102, 103, 104}) +
           circularDump({102, 103, 104, 105, 106});
}

inline std::string circularListIntAutoDeleteSelfTest() {
    return "Size is 0\n" + circularDump({100, 101, 102}) + circularDump({100, 101, 102}) +
           circularDump({100, 101, 102, 103, 104}) + circularDump({100, 101, 102, 103, 104}) +
           circularDump({107, 108, 109, 110, 111});
}

}  // namespace norvane::testsupport
