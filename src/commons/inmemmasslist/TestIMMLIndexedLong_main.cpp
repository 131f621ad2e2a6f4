// Console program for the sharded list: a list of shard size 10 driven through the
// standard-input console (a 5, g 0, s 0 9, sz, d, runloadtest N; quit ends it).
#include "commons/ByRefInt.h"
#include "commons/ByRefLong.h"
#include "commons/inmemmasslist/IMMLIndexedLong.h"
#include "commons/inmemmasslist/LoadTestIMMLIndexedLong.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_ErrorKinds.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"
#include "commons/qorvelSettings.h"
#include "commons/qvLifetime.h"
#include "commons/shellconsole/ShellConsoleHandler.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace qorvel::inmemmasslist {

namespace qc = commons::qorvelComn;

// Connects the console to one list. Commands arrive through onShellConsoleCommand, which splits
// the line and hands the tokens to execute; errors thrown there become console messages, so the
// list stays usable for the next command.
class TestIMMLIndexedLong : public shellconsole::ShellConsoleHandlerCallback {
public:
    static TestIMMLIndexedLong* gApp;

    static void main(const std::vector<std::string>&) {
        // The static holder builds the handler on the first call and keeps it for the life of the
        // process, since the console holds a plain pointer to it.
        static commons::qvProcessLifetime<TestIMMLIndexedLong> app;
        gApp = app.get();
        gApp->run();
        // The reader thread is the program's foreground thread: the program lives as long as
        // it reads.
        gApp->gShell->joinReader();
    }

    // The list must exist before the console is initialized, because a command may arrive from
    // then on and execute uses gList without a null check.
    void run() {
        qc::printToOut("Starting...");
        // Size 10 is not a power of two, so this program exercises the list's division path rather
        // than its shift path; the eleventh element opens the second shard.
        gList = std::make_unique<IMMLIndexedLong>(10);
        qc::printToOut("Created imml...");
        gShell = std::make_unique<shellconsole::ShellConsoleHandler>(this);
        (void)gShell->initialize(true);
    }

    void onShellConsoleAppShutdown() override {}

    // Splits at runs of blanks, tabs and line ends, so "  s  0 9" gives the tokens "s", "0" and
    // "9". A line without tokens is ignored without a message.
    void onShellConsoleCommand(const std::string& line) override {
        std::vector<std::string> tokens;
        size_t i = 0;
        auto isSeparator = [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
        };
        while (i < line.size()) {
            while (i < line.size() && isSeparator(line[i]))
                ++i;
            size_t start = i;
            while (i < line.size() && !isSeparator(line[i]))
                ++i;
            // Trailing separators leave start at the end of the line; this test keeps an empty
            // token from being added.
            if (i > start)
                tokens.push_back(line.substr(start, i - start));
        }
        if (tokens.empty())
            return;
        // Keeps a bad number, an index out of range or a failed load test from leaving the
        // callback: the console shows the message and the standard error stream gets the trace.
        try {
            execute(tokens);
        } catch (const std::exception& e) {
            gShell->consoleMessage(std::string("OOPS:") + e.what());
            std::cerr << qc::getStackTraceAsString(e) << std::endl;
        }
    }

private:
    // Turns the false result of the parser into an exception that quotes the token, so execute
    // needs no error branch for each number.
    static int64_t toLong(const std::string& t) {
        commons::ByRefLong v;
        if (!qc::tryStrToLong(t, v))
            throw qc::NumberFormatError("For input string: \"" + t + "\"");
        return v.value;
    }
    static int32_t toInt(const std::string& t) {
        commons::ByRefInt v;
        if (!qc::tryStrToInt(t, v))
            throw qc::NumberFormatError("For input string: \"" + t + "\"");
        return v.value;
    }

    // Command names match in any letter case. Tokens beyond those a command needs are ignored.
    void execute(const std::vector<std::string>& t) {
        const std::string& cmd = t[0];
        auto is = [&cmd](const char* name) { return qc::equalsIgnoreCase(cmd, name); };
        // Counts the parameters after the command name: need(2) wants at least three tokens. It
        // reports a shortage itself, so callers simply do nothing on false.
        auto need = [&t, this](size_t n) {
            if (t.size() < n + 1) {
                gShell->consoleMessage("Insufficient or invalid params");
                return false;
            }
            return true;
        };
        if (is("a")) {
            if (need(1))
                gList->add(toLong(t[1]));
        } else if (is("d")) {
            std::string dump;
            gList->debugDump(dump);
            gShell->consoleMessage("*** Dumping **************************");
            gShell->consoleMessage(dump);
            gShell->consoleMessage("*** End of Dump **********************");
        } else if (is("g")) {
            if (need(1))
                gShell->consoleMessage("Value is " + std::to_string(gList->get(toInt(t[1]))));
        } else if (is("s")) {
            if (need(2)) {
                // The index is parsed before the value and both before the overwrite, so a
                // malformed number leaves the list unchanged.
                const int32_t index = toInt(t[1]);
                gList->set(index, toLong(t[2]));
            }
        } else if (is("sz")) {
            gShell->consoleMessage("Size is " + std::to_string(gList->size()));
        } else if (is("runloadtest")) {
            if (need(1)) {
                // Works on the live list, so run it before any "a" command, and only once: the
                // test's reference starts empty and the elements added by a run stay in the list
                // afterwards.
                LoadTestIMMLIndexedLong test(*gList, *gShell, toInt(t[1]));
                test.run(true);
            }
        } else {
            gShell->consoleMessage("Unknown command");
        }
    }

    std::unique_ptr<IMMLIndexedLong> gList;
    std::unique_ptr<shellconsole::ShellConsoleHandler> gShell;
};

TestIMMLIndexedLong* TestIMMLIndexedLong::gApp = nullptr;

}  // namespace qorvel::inmemmasslist

int main(int argc, char** argv) {
    // No settings file: the console's output is the program's whole output.
    qorvel::commons::qorvelSettings::initByApp(false, std::nullopt);
    qorvel::inmemmasslist::TestIMMLIndexedLong::main(
        std::vector<std::string>(argv + 1, argv + argc));
    std::fflush(stdout);
    return 0;
}
