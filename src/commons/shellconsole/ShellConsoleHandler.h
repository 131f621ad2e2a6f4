// Command console on standard input for the library's console programs.
//
// One reader thread reads the input and assembles lines (LF ends a line, CR bytes are
// dropped). The shutdown words DOWN, EXIT and QUIT (the command-word test of
// qorvelComn::isStringACommand) are acknowledged ("Shutdown acknowledged by console", then the
// callback's onShellConsoleAppShutdown) and end the process with status 0 after the registered
// shutdown hooks have run; every other line goes to the callback's onShellConsoleCommand. At
// the end of input the reader thread ends, acknowledging nothing. A shutdown hook acknowledges
// once when the process ends for any other reason (normal exit, SIGINT, SIGTERM).
//
// Threads: the reader thread runs the callback with the console's lock held, one line at a
// time; the hook runs on the thread that ends the process and takes the same lock. initialize
// and joinReader are for the program's thread; consoleMessage and consoleMessageNoCRLF may be
// called from any thread. The callback (not owned) and the console must outlive the reader
// thread; a console destroyed while its reader still runs wakes it and waits for it.
#pragma once

#include "commons/FnResult.h"
#include "commons/qvBString.h"
#include "commons/qvThreadSafety.h"
#include "commons/shellconsole/ShellConsoleHandlerCallback.h"
#include "commons/shellconsole/ShellConsoleHandlerShutdownHook.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace qorvel::shellconsole {

class ShellConsoleHandler {
public:
    // Reads inputFd and writes to out (standard input and output by default). A null callback
    // acts on no line at all, not even a shutdown word.
    explicit ShellConsoleHandler(ShellConsoleHandlerCallback* callback, int inputFd = 0,
                                 std::FILE* out = stdout);
    ~ShellConsoleHandler();
    ShellConsoleHandler(const ShellConsoleHandler&) = delete;
    ShellConsoleHandler& operator=(const ShellConsoleHandler&) = delete;

    // CR, the text, a line end, then the prompt "#"; flushed.
    void consoleMessage(std::string_view text);
    // The text alone; flushed.
    void consoleMessageNoCRLF(std::string_view text);
    // Shutdown word or dispatch, under the console's lock (see the class comment).
    void evaluateCommand(const std::optional<std::string>& line);
    // Shows "Console started", registers the shutdown hook and starts the reader thread; call
    // once. With foreground true the program's main thread waits for the reader in
    // joinReader; otherwise the reader runs on its own and the process does not wait for it.
    // Always successful, also when the hook could not be registered (that is reported).
    [[nodiscard]] commons::FnResult initialize(bool foreground);
    // Acknowledges a shutdown once: disarms the hook, prints the acknowledgement, stops the
    // reader loop and calls the callback's onShellConsoleAppShutdown.
    void onEventShutdownReceived();
    // The reader loop (the body of the reader thread).
    void run();
    // Waits until the reader thread of a foreground console ends (at once when there is none).
    void joinReader();

private:
    void writeOut(std::string_view text);
    // Reads the next chunk; 0 at the end of input, -1 when woken by the destructor.
    long readChunk(char* buffer, size_t size);
    void onEventShutdownReceivedLocked() QV_REQUIRES(gLock);

    commons::qvBString gBuffer;
    ShellConsoleHandlerCallback* const gCallbackObj;
    std::atomic<bool> gKeepRunning{false};
    std::unique_ptr<ShellConsoleHandlerShutdownHook> gShutdownHook;
    std::atomic<bool> gAcknowledged{false};

    const int gInputFd;
    std::FILE* const gOut;
    // Written by the destructor to wake a reader blocked on the input.
    int gWakePipe[2] = {-1, -1};
    std::thread gReader;
    bool gForeground = false;
    commons::qvMutex gLock;
};

}  // namespace qorvel::shellconsole
