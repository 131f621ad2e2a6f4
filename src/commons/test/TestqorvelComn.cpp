/*
 * Small printed checks for splitting text, parsing a date, turning bytes into text and back, and
 * showing a signed byte as unsigned. Output lines go through one print helper, and no state is
 * kept between calls. The entry point runs the split check alone and turns its exceptions into
 * printed text, while the date check throws to its caller.
 */
#include "commons/test/TestqorvelComn.h"

#include "commons/qorvelComn_Dates.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvBString_Charsets.h"
#include "commons/qvTimeZones.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>

namespace qorvel::test {

namespace qorvelComn = commons::qorvelComn;

std::vector<std::string> TestqorvelComn::splitAtSlash(std::string_view text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        pieces.emplace_back(
            text.substr(start, slash == std::string_view::npos ? text.npos : slash - start));
        if (slash == std::string_view::npos)
            break;
        // A slash at the very end leaves start equal to the size, which substr accepts, so "a//b/"
        // gives "a", "", "b", "" before the trimming below.
        start = slash + 1;
    }
    // Empty pieces at the end are dropped, unless nothing was split at all.
    if (pieces.size() > 1)
        while (!pieces.empty() && pieces.back().empty())
            pieces.pop_back();
    // "/" alone ends as an empty list, while "" keeps its one empty piece.
    return pieces;
}

void TestqorvelComn::o(std::string_view text) {
    qorvelComn::printToOut(text);
}

void TestqorvelComn::testStringSplit(const std::vector<std::string>& args) {
    if (args.empty())
        throw std::out_of_range("Index 0 out of bounds for length 0");
    for (const std::string& piece : splitAtSlash(args[0]))
        o("elem '" + piece + "'");
}

void TestqorvelComn::testDate(const std::vector<std::string>& args) {
    if (args.empty())
        throw std::out_of_range("Index 0 out of bounds for length 0");
    // The default locale's month names, or else the English ones the check's texts are in.
    for (const icu::Locale* locale : {&icu::Locale::getDefault(), &icu::Locale::getUS()}) {
        // ICU calls do nothing once their status holds a failure, so each locale starts with a
        // fresh one.
        UErrorCode status = U_ZERO_ERROR;
        const auto parser = commons::qvTimeZones::createDateFormat(
            icu::UnicodeString("yyyyMMMdd-HH:mm:ss"), *locale, status);
        if (!parser)
            continue;
        parser->setLenient(true);
        icu::ParsePosition pos(0);
        const UDate when = parser->parse(icu::UnicodeString::fromUTF8(args[0]), pos);
        // Text left over after a match is accepted: only an error or no progress moves on to the
        // next locale.
        if (pos.getErrorIndex() >= 0 || pos.getIndex() == 0)
            continue;
        o("Date entered is " + commons::qorvelComn::standardDateText(static_cast<int64_t>(when)) +
          " - " + std::to_string(static_cast<int64_t>(when)));
        return;
    }
    throw std::runtime_error("Unparseable date: \"" + args[0] + "\"");
}

void TestqorvelComn::testStringBarr() {
    const uint8_t bytes[] = {0x4E, 0x41, 0x00, 0x56, 0x45, 0x4E, 0x4E, 0xFF, 0x4E, 0x4E};
    const std::string text = commons::charsets::decode(bytes, sizeof bytes, "ISO-8859-1");
    size_t codePoints = 0;
    // Skips UTF-8 continuation bytes (10xxxxxx), so 0xFF, two bytes in UTF-8, counts once.
    for (unsigned char c : text)
        codePoints += (c & 0xC0) != 0x80;
    o("len is " + std::to_string(codePoints));
    o("'" + text + "'");
    std::vector<uint8_t> back;
    commons::charsets::encode(text, "ISO-8859-1", back);
    o("Byte array length is " + std::to_string(back.size()));
    for (uint8_t b : back)
        o(std::to_string(static_cast<int8_t>(b)));
}

int32_t TestqorvelComn::b2iu(int8_t b) {
    char hex[16];
    // Widening keeps the sign: -1 prints as ffffffff, while the value returned is 255.
    std::snprintf(hex, sizeof hex, "%x", static_cast<uint32_t>(static_cast<int32_t>(b)));
    o(std::string("Result is ") + hex);
    return static_cast<uint8_t>(b);
}

int TestqorvelComn::main(const std::vector<std::string>& args) {
    try {
        testStringSplit(args);
    } catch (const std::exception& e) {
        o(std::string("Got an error:") + e.what());
        // Flushed first so the message comes out before the trace when both streams share a
        // terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", qorvelComn::getStackTraceAsString(e).c_str());
    }
    return 0;
}

}  // namespace qorvel::test
