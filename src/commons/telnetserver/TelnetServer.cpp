/*
 * Accepts TCP connections and gives each a thread that turns received bytes into lines and lines
 * into handler calls. Control goes from the accept loop through accepted and create, which makes
 * and initialises the handler before start, to run, which feeds processChar byte by byte; a CR
 * leads on to processLine. Output gathers in gOut through sendRaw and leaves through flushOut. A
 * handler may call getFullString, which reads on from the same input buffer until a line is
 * complete. Clearing gSocketIsActive ends the read loops, and gDrainBeforeClose makes run drain
 * the peer's input before closing.
 */
#include "commons/telnetserver/TelnetServer.h"

#include "commons/netcore/NetExceptions.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"
#include "commons/qvLifetime.h"
#include "commons/qvThreadNames.h"

#include <chrono>
#include <iostream>
#include <map>
#include <stdexcept>
#include <thread>

namespace qorvel::telnetserver {

using commons::qvLockGuard;
namespace qorvelComn = commons::qorvelComn;

namespace {

constexpr char BS = 8;
constexpr char CR = 13;
constexpr char LF = 10;
constexpr char ESC = 27;

// Message, then the failure's trace, on standard error.
void reportWithTrace(const std::string& message, const std::exception& e) {
    std::cerr << message << e.what() << "\n" << qorvelComn::getStackTraceAsString(e) << std::endl;
}

// Rethrows to regain the exception's type: a std::exception goes to the overload above, anything
// else has no text to print.
void reportWithTrace(const std::string& message, const std::exception_ptr& p) {
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        reportWithTrace(message, e);
    } catch (...) {
        std::cerr << message << "unknown failure" << std::endl;
    }
}

// UTF-8 continuation bytes have the top bits 10. In "é" (C3 A9), A9 & C0 gives 80 and matches,
// while C3 & C0 gives C0 and does not.
bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Characters of UTF-8 text (a stray byte counts as one).
size_t characterCount(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        if (!isContinuationByte(c))
            ++n;
    return n;
}

// Takes off the trailing continuation bytes first, then the byte that led them, so "aé" (61 C3 A9)
// becomes "a" and no half character stays behind. Empty text is left as it is.
void removeLastCharacter(std::string& s) {
    while (!s.empty() && isContinuationByte(s.back()))
        s.pop_back();
    if (!s.empty())
        s.pop_back();
}

struct Registry {
    commons::qvMutex lock;
    std::map<std::string, TelnetHandlerRegistry::Factory> factories QV_GUARDED_BY(lock);
};

Registry& registry() {
    return commons::qvSingleton<Registry>();
}

}  // namespace

// ---- TelnetHandlerRegistry ----

void TelnetHandlerRegistry::registerHandler(const std::string& name, Factory factory) {
    Registry& r = registry();
    qvLockGuard g(r.lock);
    r.factories[name] = std::move(factory);
}

std::unique_ptr<iTelnetServerCommandHandler> TelnetHandlerRegistry::create(
    const std::string& name) {
    // The factory is copied under the lock and called after its release, so a factory may use the
    // registry itself and a slow one holds up nobody.
    Factory f;
    {
        Registry& r = registry();
        qvLockGuard g(r.lock);
        auto it = r.factories.find(name);
        if (it != r.factories.end())
            f = it->second;
    }
    if (!f)
        throw std::invalid_argument("No command handler class named " + name);
    auto handler = f();
    if (!handler)
        throw std::invalid_argument("No instance of the command handler class " + name);
    return handler;
}

// ---- TelnetServerSocketHandler ----

TelnetServerSocketHandler::TelnetServerSocketHandler(Key, std::string handlerClassName)
    : gCommandHandlerClassName(std::move(handlerClassName)) {}

std::shared_ptr<TelnetServerSocketHandler> TelnetServerSocketHandler::create(
    int32_t port, std::string handlerClassName, std::optional<netcore::SocketAddress> bindAddr) {
    auto h = std::make_shared<TelnetServerSocketHandler>(Key{}, std::move(handlerClassName));
    try {
        // On failure gServerSocket stays null and no thread starts; getLocalPort and shutdown test
        // for that null. start comes after make_shared because it calls shared_from_this.
        h->gServerSocket = netcore::TcpListener::listenOn(port, bindAddr, 50);
    } catch (const std::exception& e) {
        reportWithTrace("Couldn't create server socket: ", e);
        return h;
    }
    h->start();
    return h;
}

int32_t TelnetServerSocketHandler::getLocalPort() const {
    return gServerSocket ? gServerSocket->localAddress().port() : 0;
}

void TelnetServerSocketHandler::start() {
    // The pacer and the flag must be set before the thread exists: the accept loop uses both, and
    // would stop at once if it found gListening false.
    gPacer = std::make_unique<netcore::AcceptPacer>(commons::qvClock::system());
    gListening.store(true);
    std::thread([self = shared_from_this()] {
        netcore::runAcceptLoop(
            *self->gServerSocket, *self->gPacer,
            {[&] { return !self->gListening.load(); },
             [&](const netcore::IOException& e) {
                 reportWithTrace("Error accepting a connection: ", e);
             },
             [&](std::shared_ptr<netcore::TcpSocket> s) { self->accepted(std::move(s)); },
             "the telnet accept loop"});
    }).detach();
}

void TelnetServerSocketHandler::accepted(std::shared_ptr<netcore::TcpSocket> socket) {
    // A connection may arrive while shutdown is running; it is closed rather than served.
    if (!gListening.load()) {
        socket->close();
        return;
    }
    // A handler that cannot be made costs only this connection: the failure is reported and the
    // accept loop goes on.
    try {
        (void)TelnetServerSocketInstance::create(std::move(socket), gCommandHandlerClassName,
                                                 getLocalPort());
    } catch (...) {
        reportWithTrace("Error creating processor object: ", std::current_exception());
    }
}

void TelnetServerSocketHandler::shutdown() {
    // The flag is cleared first, so the accept loop already sees the stop when the pacer or the
    // closing socket wakes it. gPacer exists whenever gServerSocket does, once create has
    // returned.
    gListening.store(false);
    if (!gServerSocket)
        return;
    gPacer->stop();
    gServerSocket->closeAsync();
}

// ---- TelnetServerSocketInstance ----

TelnetServerSocketInstance::TelnetServerSocketInstance(Key,
                                                       std::shared_ptr<netcore::TcpSocket> socket,
                                                       std::string handlerClassName,
                                                       int32_t localPort)
    : gilocalport(localPort),
      giremoteport(socket->peerAddress().port()),
      gSocket(std::move(socket)),
      gCommandHandlerClassName(std::move(handlerClassName)) {}

std::shared_ptr<TelnetServerSocketInstance> TelnetServerSocketInstance::create(
    std::shared_ptr<netcore::TcpSocket> socket, const std::string& handlerClassName,
    int32_t localPort) {
    // The socket pointer is copied, not moved, because the failure path below still has to close
    // it. init runs before start, so the handler is ready before any byte is read.
    auto c =
        std::make_shared<TelnetServerSocketInstance>(Key{}, socket, handlerClassName, localPort);
    try {
        c->gCommandHandler = TelnetHandlerRegistry::create(handlerClassName);
        c->gCommandHandler->init(*c);
    } catch (...) {
        socket->close();
        throw;
    }
    c->start();
    return c;
}

void TelnetServerSocketInstance::start() {
    std::thread([self = shared_from_this()] {
        self->setThreadName(commons::nextDefaultThreadName());
        try {
            self->run();
        } catch (...) {
            qorvelComn::ierr("Telnet connection thread ended by a failure",
                             std::current_exception());
        }
    }).detach();
}

// Renames the calling thread, so it has to be called on the connection's own thread.
void TelnetServerSocketInstance::setThreadName(const std::string& name) {
    gThreadName = name;
    commons::setCurrentThreadName(name);
}

void TelnetServerSocketInstance::run() {
    gSocketIsActive = true;
    sendRaw(gPrompt, true);
    gAtPrompt.store(true);
    try {
        // Besides the end of the stream, processChar can clear the flag through QUIT, EXIT or a
        // cap.
        while (gSocketIsActive && !gSocket->isClosed()) {
            int c = readChar();
            if (c < 0)
                gSocketIsActive = false;
            else
                processChar(static_cast<uint8_t>(c));
        }
    } catch (...) {
        // A read error or a failure a handler let escape ends the connection, unreported.
        gSocketIsActive = false;
    }
    if (gDrainBeforeClose)
        drainBeforeClose();
    gSocket->close();
    // The handler goes with the connection thread: it may hold the connection's objects.
    gCommandHandler.reset();
    qorvelComn::printToOut("client socket has been closed");
}

int TelnetServerSocketInstance::readChar() {
    // Refills only when every buffered byte is used up. Bytes come back as 0 to 255, so a received
    // FF is 255 and cannot be mistaken for the -1 that marks the end.
    if (gInPos == gInLen) {
        size_t n = gSocket->read(gInBuf, sizeof gInBuf);
        if (n == 0)
            return -1;
        gInPos = 0;
        gInLen = n;
    }
    return gInBuf[gInPos++];
}

void TelnetServerSocketInstance::overCap(const std::string& what) {
    const std::string message = what + "; closing the connection";
    std::cerr << message << std::endl;
    // Flushed at once, before the flags stop the read loop; gDrainBeforeClose also keeps
    // processChar from sending another prompt.
    sendRaw("\r\n" + message + "\r\n", true);
    gSocketIsActive = false;
    gDrainBeforeClose = true;
}

void TelnetServerSocketInstance::drainBeforeClose() {
    // Closing with unread input makes the system send a reset, and a peer that gets it may
    // drop what it had not read yet: end the sending side, then read until the peer closes,
    // at most DRAIN_BYTES and DRAIN_MS (a peer that keeps sending or never closes).
    try {
        flushOut();
        gSocket->shutdownOutput();
        // The deadline is fixed once, so a peer sending byte by byte cannot extend it: after 500
        // ms of reading, the next readFor gets at most 1500.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(DRAIN_MS);
        size_t drained = 0;
        // Tested before each read, so the total can pass DRAIN_BYTES by less than one buffer.
        while (drained < DRAIN_BYTES) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            const auto n =
                gSocket->readFor(gInBuf, sizeof gInBuf, static_cast<int32_t>(left.count()));
            if (!n || *n == 0)
                break;
            drained += *n;
        }
    } catch (const std::exception&) {
        // A peer already gone (or a server shutdown) leaves nothing to deliver.
    }
}

void TelnetServerSocketInstance::processChar(uint8_t uc) {
    const char c = static_cast<char>(uc);
    switch (c) {
        case BS: {
            {
                qvLockGuard g(gInputLock);
                // With nothing typed nothing is sent, so backspace cannot rub out the prompt.
                if (gInputBuffer.empty())
                    return;
                removeLastCharacter(gInputBuffer);
            }
            // Back, blank, back wipes the character on the peer's screen. Only the first step
            // depends on the echo setting; the blank and the last step are sent in either case.
            sendEchoRaw(BS, false);
            sendRaw(' ', false);
            sendRaw(BS, true);
            return;
        }
        case CR: {
            sendEchoRaw("\r\n", true);
            // Cleared before the handler runs, so that its sendln calls print plain lines instead
            // of redrawing a prompt.
            gAtPrompt.store(false);
            std::string line;
            {
                qvLockGuard g(gInputLock);
                line = gInputBuffer;
            }
            // Lines enter the history before they are processed, so empty lines and built-in words
            // are kept too.
            if (!addToCommandBuffer(line))
                return;
            processLine(line);
            // No prompt after QUIT or EXIT, nor once a cap ends the connection; a line whose
            // handler met the end of the input still gets its prompt.
            if (gDrainBeforeClose)
                return;
            {
                qvLockGuard g(gInputLock);
                // Emptied before gAtPrompt is set again; otherwise a sendln from another thread
                // could redraw the finished line as if it were still being typed.
                gInputBuffer.clear();
            }
            gAtPrompt.store(true);
            sendRaw(gPrompt, true);
            return;
        }
        // CR alone ends a line. Dropping LF makes CR LF count once, and a lone LF does nothing.
        case LF:
            return;
        // Cursor-up arrives as ESC, '[', 'A', and the first two are already in gInputBuffer by
        // now. An 'A' without them in front is ordinary text.
        case 'A': {
            bool isRecall = false;
            {
                qvLockGuard g(gInputLock);
                size_t n = gInputBuffer.size();
                isRecall = n >= 2 && gInputBuffer[n - 1] == '[' && gInputBuffer[n - 2] == ESC;
            }
            if (isRecall) {
                recall();
                return;
            }
            break;
        }
        default:
            break;
    }
    bool full = false;
    {
        qvLockGuard g(gInputLock);
        // The cap is tested before appending: byte 65536 still fits, the next one ends the
        // connection. The outcome is kept in full so that no socket write happens while gInputLock
        // is held.
        full = gInputBuffer.size() >= MAX_LINE_BYTES;
        if (full) {
            gInputBuffer.clear();
            gInputBuffer.shrink_to_fit();
        } else {
            gInputBuffer += c;
        }
    }
    if (full)
        overCap("Line longer than " + std::to_string(MAX_LINE_BYTES) + " bytes");
    else
        sendEchoRaw(c, true);
}

void TelnetServerSocketInstance::recall() {
    if (gCmdBuffer.empty())
        return;  // ESC and '[' stay in the line, the 'A' is dropped
    // The line is taken out of the history, so repeated recalls walk backwards: with a, b, c
    // stored, the first gives c and the second b. Only a line that is then entered is stored
    // again.
    std::string recalled = std::move(gCmdBuffer.back());
    gCmdBuffer.pop_back();
    size_t n = 0;
    {
        qvLockGuard g(gInputLock);
        // ESC and '[' are counted as well: after typing "ab" the count is 4.
        n = characterCount(gInputBuffer);
    }
    for (size_t i = 0; i < n; ++i)
        sendRaw(BS, false);
    {
        qvLockGuard g(gInputLock);
        gInputBuffer = recalled;
    }
    sendRaw(gPrompt, false);
    sendRaw(recalled, true);
}

bool TelnetServerSocketInstance::addToCommandBuffer(const std::string& line) {
    // A full history ends the connection instead of dropping its oldest line: with 1000 lines
    // stored, the next CR is refused and its line is not processed.
    if (gCmdBuffer.size() >= MAX_HISTORY) {
        overCap("History of more than " + std::to_string(MAX_HISTORY) + " lines");
        return false;
    }
    gCmdBuffer.push_back(line);
    return true;
}

void TelnetServerSocketInstance::processLine(const std::string& line) {
    if (qorvelComn::isCommandWord(line, "ECHO OFF")) {
        gEcho.store(false);
    } else if (qorvelComn::isCommandWord(line, "ECHO ON")) {
        gEcho.store(true);
    } else if (qorvelComn::isCommandWord(line, "QUIT") || qorvelComn::isCommandWord(line, "EXIT")) {
        gSocketIsActive = false;
        gDrainBeforeClose = true;
    } else {
        // An exception from the handler is not caught here; it reaches run and ends the
        // connection.
        gCommandHandler->processLine(*this, line);
    }
}

void TelnetServerSocketInstance::sendln(std::string_view text) {
    if (gAtPrompt.load()) {
        std::string typed;
        {
            qvLockGuard g(gInputLock);
            typed = gInputBuffer;
        }
        // Prompt "#" and typed "ls" give 3: three steps back, three blanks, three steps back. Then
        // the text, the prompt and the typed part follow, and only the last call flushes.
        const size_t n = characterCount(gPrompt) + characterCount(typed);
        std::string erase(n, BS);
        erase.append(n, ' ');
        erase.append(n, BS);
        sendRaw(erase, false);
        sendRaw(text, false);
        sendRaw("\r\n", false);
        sendRaw(gPrompt, false);
        sendRaw(typed, true);
    } else {
        sendRaw(text, false);
        sendRaw("\r\n", true);
    }
}

// Runs inside processLine on the connection thread, so run is not reading meanwhile. The line is
// built in a local buffer; gInputBuffer keeps the command that is being processed.
std::string TelnetServerSocketInstance::getFullString() {
    std::string buffer;
    std::string result;
    bool done = false;
    while (gSocketIsActive && !gSocket->isClosed() && !done) {
        int c = -1;
        try {
            c = readChar();
        } catch (...) {
            gSocketIsActive = false;
            break;
        }
        done = processCharForSingleLineRead(c, buffer, result);
    }
    if (!gSocketIsActive || !done)
        throw netcore::IOException("Socket closed");
    return result;
}

// Simpler than processChar: there is no recall and no history, so ESC and 'A' are plain characters
// of the answer.
bool TelnetServerSocketInstance::processCharForSingleLineRead(int c, std::string& buffer,
                                                              std::string& result) {
    if (c < 0) {
        gSocketIsActive = false;
        return false;
    }
    const char ch = static_cast<char>(c);
    if (ch == BS) {
        if (!buffer.empty()) {
            removeLastCharacter(buffer);
            sendEchoRaw(BS, false);
            sendRaw(' ', false);
            sendRaw(BS, true);
        }
        return false;
    }
    if (ch == CR) {
        sendEchoRaw("\r\n", true);
        result = std::move(buffer);
        buffer.clear();
        return true;
    }
    if (ch == LF)
        return false;
    if (buffer.size() >= MAX_LINE_BYTES) {
        overCap("Line longer than " + std::to_string(MAX_LINE_BYTES) + " bytes");
        return false;
    }
    buffer += ch;
    sendEchoRaw(ch, true);
    return false;
}

void TelnetServerSocketInstance::flushOut() {
    qvLockGuard g(gOutLock);
    if (gOut.empty())
        return;
    std::string pending;
    // The swap empties gOut before the write, so bytes of a failed write are not sent again. The
    // lock is held through the write, which keeps the bytes of two flushing threads in order.
    pending.swap(gOut);
    gSocket->writeAll(reinterpret_cast<const uint8_t*>(pending.data()), pending.size());
}

void TelnetServerSocketInstance::sendRaw(char c, bool flush) {
    {
        // This scope ends before flushOut, which takes gOutLock itself.
        qvLockGuard g(gOutLock);
        gOut += c;
    }
    if (!flush)
        return;
    try {
        flushOut();
    } catch (const std::exception& e) {
        reportWithTrace("Error writing to client: ", e);
    }
}

void TelnetServerSocketInstance::sendRaw(std::string_view text, bool flush) {
    {
        qvLockGuard g(gOutLock);
        gOut += text;
    }
    if (!flush)
        return;
    try {
        flushOut();
    } catch (const std::exception&) {
        // Texts (prompts, line ends, sendln output) fail silently; the next read ends the loop.
    }
}

void TelnetServerSocketInstance::sendEchoRaw(char c, bool flush) {
    // Read anew for each call, so ECHO ON and ECHO OFF act from the next echoed output on; echo
    // starts switched off.
    if (gEcho.load())
        sendRaw(c, flush);
}

void TelnetServerSocketInstance::sendEchoRaw(std::string_view text, bool flush) {
    if (gEcho.load())
        sendRaw(text, flush);
}

}  // namespace qorvel::telnetserver
