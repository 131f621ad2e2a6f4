/*
 * Answers lines typed at the telnet console by their first word, ignoring ASCII case. The handler
 * is created by the factory put in the registry, and its processLine replies through the
 * connection's sendln. One command reads a further line with getFullString, which blocks the
 * connection thread until that line is complete.
 */
#include "commons/telnetserver/TestProcessor.h"

#include "commons/StringTokenizer.h"
#include "commons/qorvelComn_Diagnostics.h"

#include <iostream>

namespace qorvel::telnetserver {

namespace qorvelComn = commons::qorvelComn;

namespace {

bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds only A to Z, whatever the locale: 'T' is 84, and 84 + 32 is 116, 't'.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

void TestProcessor::registerClass() {
    TelnetHandlerRegistry::registerHandler("TestProcessor",
                                           [] { return std::make_unique<TestProcessor>(); });
}

void TestProcessor::processLine(TelnetServerSocketInstance& c, const std::string& l) {
    try {
        // Logged before the renaming, so it shows the name left by the previous command.
        qorvelComn::debugMessage("--- Executing command '" + l + "' for thread " +
                                 c.getThreadName());
        c.setThreadName("TH_usercommand:" + l);
        commons::StringTokenizer words(l);
        if (!words.hasMoreTokens())
            return;
        const std::string first = words.nextToken();
        if (equalsIgnoreCaseAscii(first, "testch"))
            return;
        if (equalsIgnoreCaseAscii(first, "teststring")) {
            c.sendln("Type any string");
            // If the connection ends first, the IOException raised here lands in the catch below.
            std::string typed = c.getFullString();
            c.sendln("\nYou typed '" + typed + "'");
            return;
        }
        c.sendln("unknown command '" + first + "' ");
    } catch (const std::exception& e) {
        c.sendln(std::string("Exception while running command:") + e.what());
        std::cerr << qorvelComn::getStackTraceAsString(e) << std::endl;
    }
}

}  // namespace qorvel::telnetserver
