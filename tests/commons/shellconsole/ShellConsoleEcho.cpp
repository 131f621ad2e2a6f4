// Test program around the standard-input console: prints "CMD[" line "]" for every command and
// "APPSHUTDOWN" when the console acknowledges a shutdown. Arguments: "nocallback" runs the
// console without a callback; "debug" shows debug lines; a command "throw" throws from the
// handler.
#include "commons/qorvelSettings.h"
#include "commons/shellconsole/ShellConsoleHandler.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

class Echo : public qorvel::shellconsole::ShellConsoleHandlerCallback {
public:
    void onShellConsoleAppShutdown() override {
        std::printf("APPSHUTDOWN\n");
        std::fflush(stdout);
    }
    void onShellConsoleCommand(const std::string& line) override {
        if (line == "throw")
            throw std::runtime_error("handler failed");
        std::printf("CMD[%s]\n", line.c_str());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    using qorvel::commons::qorvelSettings;
    qorvelSettings::initByApp(false, std::nullopt);
    bool callback = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "nocallback")
            callback = false;
        if (a == "debug")
            qorvelSettings::getObj()->gShowDebugMessages = true;
    }
    static Echo echo;
    // Lives for the process: the exit-time hook may still reach it.
    static auto* console =
        new qorvel::shellconsole::ShellConsoleHandler(callback ? &echo : nullptr);
    (void)console->initialize(true);
    console->joinReader();
    std::fflush(stdout);
    return 0;
}
