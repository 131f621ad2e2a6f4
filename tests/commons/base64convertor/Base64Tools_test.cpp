// The three Base64 programs run as a user runs them.
#include "support/ChildRun.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

namespace {

using norvane::testsupport::runChild;

// One run of a program with its arguments and the complete standard output it must produce.
struct ToolRun {
    const char* program;
    std::vector<std::string> args;
    std::string out;
};

TEST(Base64Tools, PrintTheirLinesAndExitWithZero) {
    // A missing argument prints the usage lines, again on standard output and with status 0, while
    // an empty argument is valid and gives an empty result. In the ISO-8859-1 case the bytes are
    // E9 and 3F, which encode to "6T8=". The hex program puts a blank before each byte and shows
    // it in decimal, then in hex without a leading zero.
    const ToolRun runs[] = {
        {NV_STRINGTOBASE64, {"Hello"}, "Conversion of string data 'Hello' is 'SGVsbG8='\n"},
        {NV_STRINGTOBASE64,
         {"Hello", "ignored"},
         "Conversion of string data 'Hello' is 'SGVsbG8='\n"},
        {NV_STRINGTOBASE64, {""}, "Conversion of string data '' is ''\n"},
        // ISO-8859-1: é is one byte, a character beyond it a question mark.
        {NV_STRINGTOBASE64, {"é\xC4\x80"}, "Conversion of string data 'é\xC4\x80' is '6T8='\n"},
        {NV_STRINGTOBASE64,
         {},
         "Invalid no of arguments\nSpecify the String data as the first param\n"},
        {NV_BASE64TOSTRING,
         {"SGVs bG8=\n"},
         "Conversion of base64 data 'SGVs bG8=\n' is 'Hello'\n"},
        {NV_BASE64TOSTRING, {""}, "Conversion of base64 data '' is ''\n"},
        {NV_BASE64TOSTRING,
         {},
         "Invalid no of arguments\nSpecify the Base64 data as the first param\n"},
        {NV_BASE64TOSTRINGHEX,
         {"QQo="},
         "Conversion to hex of base64 data 'QQo=' is ' 65(41) 10(A)'\n"},
        {NV_BASE64TOSTRINGHEX, {""}, "Conversion to hex of base64 data '' is ''\n"},
        {NV_BASE64TOSTRINGHEX,
         {},
         "Invalid no of arguments\nSpecify the Base64 data as the first param\n"},
    };
    for (const auto& r : runs) {
        const auto result = runChild(r.program, r.args, {});
        EXPECT_EQ(result.status, 0) << r.program;
        EXPECT_EQ(result.out, r.out) << r.program;
        EXPECT_EQ(result.err, "") << r.program;
    }
}

TEST(Base64Tools, IncompleteBlockIsReportedBeforeTheResult) {
    // Seven characters make one full block, "SGVs", which decodes to "Hel"; the remaining "bG8" is
    // dropped.
    const auto result = runChild(NV_BASE64TOSTRING, {"SGVsbG8"}, {});
    EXPECT_EQ(result.status, 0);
    // The report shares standard output with the result and starts with a varying time stamp, so a
    // pattern is matched instead of a fixed text.
    EXPECT_TRUE(RE2::FullMatch(
        result.out, RE2(R"(\[\d{4}\w{3}\d\d-\d{6}\.\d{3}\] INTERNALERROR:Invalid no of chars )"
                        R"(in base64 data in Base64Convertor\.ConvertBase64ToTextFormat\n)"
                        R"(Conversion of base64 data 'SGVsbG8' is 'Hel'\n)")))
        << result.out;
}

}  // namespace
