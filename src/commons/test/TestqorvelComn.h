// Self-check program of the helper module: splits its first argument at "/" and prints the
// pieces; further checks (bytes to text and back, byte display) that its entry point does not
// run. Lines go to standard output; one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::test {

class TestqorvelComn {
public:
    // Runs the split check; a failure prints "Got an error:" + its message (trace to stderr).
    static int main(const std::vector<std::string>& args);
    // One line "elem '" + piece + "'" per piece of args[0] split at "/" (trailing empty pieces
    // dropped). Throws std::out_of_range without an argument.
    static void testStringSplit(const std::vector<std::string>& args);
    static void o(std::string_view text);
    // Parses args[0] with "yyyyMMMdd-HH:mm:ss" (default locale and zone, lenient) and prints
    // "Date entered is " + the date as the platform shows it + " - " + its milliseconds.
    // Throws std::runtime_error "Unparseable date: ..." for text that does not match.
    static void testDate(const std::vector<std::string>& args);
    // The 10 bytes 4E 41 00 56 45 4E 4E FF 4E 4E as ISO-8859-1 text and back, with their values.
    static void testStringBarr();
    // Prints "Result is " + the sign-widened hexadecimal of b; returns its unsigned value.
    static int32_t b2iu(int8_t b);
    static void testb2ui() {}

    // The pieces as the split check makes them.
    [[nodiscard]] static std::vector<std::string> splitAtSlash(std::string_view text);
};

}  // namespace qorvel::test
