#include "commons/shellconsole/ShellConsoleHandler.h"

#include "commons/GeneralShutdownHook.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Values.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qorvel::shellconsole {

namespace qc = commons::qorvelComn;

namespace {

constexpr long kWoken = -1;
constexpr long kReadError = -2;
constexpr const char* kShutdownWords[] = {"DOWN", "EXIT", "QUIT"};

}  // namespace

ShellConsoleHandler::ShellConsoleHandler(ShellConsoleHandlerCallback* callback, int inputFd,
                                         std::FILE* out)
    : gCallbackObj(callback), gInputFd(inputFd), gOut(out) {}

ShellConsoleHandler::~ShellConsoleHandler() {
    if (gReader.joinable()) {
        if (gWakePipe[1] >= 0) {
            const char wake = 1;
            while (::write(gWakePipe[1], &wake, 1) < 0 && errno == EINTR) {
            }
        }
        gReader.join();
    }
    for (int fd : gWakePipe)
        if (fd >= 0)
            ::close(fd);
}

void ShellConsoleHandler::writeOut(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), gOut);
    std::fflush(gOut);
}

void ShellConsoleHandler::consoleMessage(std::string_view text) {
    std::string s;
    s.reserve(text.size() + 3);
    s.push_back('\r');
    s.append(text);
    s.append("\n#");
    writeOut(s);
}

void ShellConsoleHandler::consoleMessageNoCRLF(std::string_view text) {
    writeOut(text);
}

void ShellConsoleHandler::evaluateCommand(const std::optional<std::string>& line) {
    if (!line || gCallbackObj == nullptr)
        return;
    bool shutdown = false;
    {
        commons::qvLockGuard guard(gLock);
        for (const char* word : kShutdownWords)
            if (qc::isStringACommand(*line, word, nullptr)) {
                shutdown = true;
                break;
            }
        if (shutdown)
            onEventShutdownReceivedLocked();
        else
            gCallbackObj->onShellConsoleCommand(*line);
    }
    if (!shutdown)
        return;
    // The exit is requested after the lock is given back: a signal's exit run that is already
    // waiting for the lock in the hook must not wait for ever on a thread that in turn waits
    // for that run. The hook was disarmed above, so it does nothing more.
    std::fflush(nullptr);
    commons::GeneralShutdownHook::runShutdownHooks();
    std::fflush(nullptr);
    std::_Exit(0);
}

commons::FnResult ShellConsoleHandler::initialize(bool foreground) {
    gForeground = foreground;
    if (::pipe(gWakePipe) != 0) {
        // Without it the destructor cannot wake a blocked reader; the console works the same.
        qc::showInternalError(std::string("ShellConsoleHandler: no wake-up pipe: ") +
                              std::strerror(errno));
        gWakePipe[0] = gWakePipe[1] = -1;
    }
    // The reader starts last: a line it acts on at once (a shutdown word) finds the greeting
    // written and the hook registered.
    consoleMessage("Console started");
    gShutdownHook = std::make_unique<ShellConsoleHandlerShutdownHook>(this);
    (void)gShutdownHook->initialize();
    gReader = std::thread([this] { run(); });
    return commons::FnResult(true);
}

void ShellConsoleHandler::joinReader() {
    if (gForeground && gReader.joinable())
        gReader.join();
}

void ShellConsoleHandler::onEventShutdownReceived() {
    commons::qvLockGuard guard(gLock);
    onEventShutdownReceivedLocked();
}

void ShellConsoleHandler::onEventShutdownReceivedLocked() {
    // Once only: a signal's exit run may reach the hook while a shutdown word is acknowledged.
    if (gAcknowledged.exchange(true))
        return;
    if (gShutdownHook)
        gShutdownHook->disableCallback();
    writeOut("Shutdown acknowledged by console\n");
    gKeepRunning.store(false);
    if (gCallbackObj != nullptr)
        gCallbackObj->onShellConsoleAppShutdown();
}

long ShellConsoleHandler::readChunk(char* buffer, size_t size) {
    for (;;) {
        pollfd fds[2] = {{gInputFd, POLLIN, 0}, {gWakePipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, gWakePipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return kReadError;
        }
        if (gWakePipe[0] >= 0 && (fds[1].revents & POLLIN))
            return kWoken;
        if (fds[0].revents == 0)
            continue;
        const ssize_t n = ::read(gInputFd, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? kReadError : static_cast<long>(n);
    }
}

void ShellConsoleHandler::run() {
    gKeepRunning.store(true);
    // Bytes are taken one at a time from a chunk; nothing past a shutdown is acted on.
    char chunk[4096];
    try {
        while (gKeepRunning.load()) {
            const long n = readChunk(chunk, sizeof chunk);
            if (n == kWoken)
                break;
            if (n == kReadError)
                qc::debugMessage(std::string("IOException in ShellConsoleHandler at read:") +
                                 std::strerror(errno));
            if (n <= 0) {
                qc::debugMessage("going to shutdown ShellConsoleHandler");
                gKeepRunning.store(false);
                break;
            }
            for (long i = 0; i < n && gKeepRunning.load(); ++i) {
                const auto b = static_cast<uint8_t>(chunk[i]);
                if (b == '\n') {
                    const std::string line = gBuffer.asString();
                    gBuffer.clear();
                    evaluateCommand(line);
                } else if (b != '\r') {
                    // Doubling growth: a long line must not cost a copy per few hundred bytes.
                    const int32_t len = gBuffer.getContentLength();
                    if (len == gBuffer.getAllocLength())
                        gBuffer.allocUntilBufferAtLeast(len + 1, len + 256);
                    gBuffer.addByte(b);
                }
            }
        }
    } catch (...) {
        // What the program's handler lets escape ends the reader; the console is not restarted.
        qc::ierr("Exception in ShellConsoleHandler; the console reads no more input",
                 std::current_exception());
        gKeepRunning.store(false);
    }
}

}  // namespace qorvel::shellconsole
