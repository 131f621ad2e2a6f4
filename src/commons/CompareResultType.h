// The five outcomes of comparing two byte sequences; compared by identity.
#pragma once

#include <cstdint>
#include <string>

namespace qorvel::commons {

// Copying is deleted because equality compares addresses: a copy would differ from every constant,
// even the one it was made from. Hold and pass outcomes by reference or pointer.
class CompareResultType {
public:
    static const CompareResultType SubsetOf;
    static const CompareResultType SupersetOf;
    static const CompareResultType Equals;
    static const CompareResultType PerfectLessThan;
    static const CompareResultType PerfectGreaterThan;

    constexpr CompareResultType(const char* name, int32_t compareInt, bool isStartsWith)
        : gName(name), gCompareInt(compareInt), gIsStartsWith(isStartsWith) {}
    CompareResultType(const CompareResultType&) = delete;
    CompareResultType& operator=(const CompareResultType&) = delete;

    // The number alone does not identify the outcome: SubsetOf and PerfectLessThan both give -1,
    // SupersetOf and PerfectGreaterThan both give 1.
    int32_t getCompareInt() const { return gCompareInt; }
    bool getIsStartsWith() const { return gIsStartsWith; }
    std::string getName() const { return gName; }
    bool operator==(const CompareResultType& o) const { return this == &o; }

private:
    const char* gName;
    int32_t gCompareInt;
    bool gIsStartsWith;
};

// An inline variable is one object across all translation units, which the identity comparison
// relies on; constexpr makes it ready before any dynamic initialisation runs.
inline constexpr CompareResultType CompareResultType::SubsetOf{"SubsetOf", -1, false};
inline constexpr CompareResultType CompareResultType::SupersetOf{"SupersetOf", 1, true};
inline constexpr CompareResultType CompareResultType::Equals{"Equals", 0, true};
inline constexpr CompareResultType CompareResultType::PerfectLessThan{"PerfectLessThan", -1, false};
inline constexpr CompareResultType CompareResultType::PerfectGreaterThan{"PerfectGreaterThan", 1,
                                                                         false};

}  // namespace qorvel::commons
