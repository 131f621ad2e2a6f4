// A remote line console over TCP. The listener accepts connections on one port; each
// connection runs on a thread of its own that shows the prompt "#", assembles a line character
// by character (backspace editing, optional echo, recall of earlier lines by the cursor-up
// sequence ESC [ A), handles "ECHO OFF", "ECHO ON", "QUIT" and "EXIT" itself (in any case,
// under any locale: isCommandWord) and passes every
// other line to a command handler made, for every connection, from a class name registered in
// TelnetHandlerRegistry. No telnet option negotiation: a plain byte stream.
//
// Caps (the peer is outside input): a line being typed is at most MAX_LINE_BYTES and the
// history at most MAX_HISTORY lines; past either the console tells the peer and disconnects.
// "QUIT", "EXIT" and the caps end the connection by shutting its sending side and reading what
// the peer still sends (at most DRAIN_BYTES for DRAIN_MS) before closing, so the peer gets all
// the output whatever it sent after the word.
//
// Threading model: the listener's accept thread and one thread per connection, all background
// threads holding their objects alive. The connection thread runs the read loop, the built-in
// words and the handler; any thread may call a connection's sendln. Each single write of the
// output buffer and each change of the typed line is serialised; no lock spans a whole sendln,
// so output from another thread may interleave with the connection's own.
//
// Reports: listener and connection failures go to standard error (message, then trace);
// "client socket has been closed" goes through qorvelComn::printToOut when a connection ends.
#pragma once

#include "commons/netcore/SocketAddress.h"
#include "commons/netcore/TcpListener.h"
#include "commons/netcore/TcpSocket.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qorvel::telnetserver {

class TelnetServerSocketInstance;

// A connection's command handler; owned by the connection, called on its thread.
class iTelnetServerCommandHandler {
public:
    virtual ~iTelnetServerCommandHandler() = default;
    // Once, before the connection reads its first character. The connection outlives the
    // handler.
    virtual void init(TelnetServerSocketInstance& connection) = 0;
    // Every line that is not a built-in word, as typed.
    virtual void processLine(TelnetServerSocketInstance& connection, const std::string& line) = 0;
};

// Handler classes by name. Any thread.
class TelnetHandlerRegistry {
public:
    using Factory = std::function<std::unique_ptr<iTelnetServerCommandHandler>()>;
    // Replaces an earlier factory of the name.
    static void registerHandler(const std::string& name, Factory factory);
    // A new handler; std::invalid_argument "No command handler class named <name>" when none
    // is registered, or what the factory raises.
    [[nodiscard]] static std::unique_ptr<iTelnetServerCommandHandler> create(
        const std::string& name);
};

class TelnetServerSocketInstance : public std::enable_shared_from_this<TelnetServerSocketInstance> {
    struct Key {};

public:
    static constexpr size_t MAX_LINE_BYTES = 64 * 1024;
    static constexpr size_t MAX_HISTORY = 1000;
    // What the connection reads at most, after its last output, before closing.
    static constexpr size_t DRAIN_BYTES = 64 * 1024;
    static constexpr int32_t DRAIN_MS = 2000;

    // Sets the connection up with a new handler of the class (init called) and starts its
    // thread. A handler that cannot be made closes the socket and raises the failure.
    static std::shared_ptr<TelnetServerSocketInstance> create(
        std::shared_ptr<netcore::TcpSocket> socket, const std::string& handlerClassName,
        int32_t localPort);
    TelnetServerSocketInstance(Key, std::shared_ptr<netcore::TcpSocket> socket,
                               std::string handlerClassName, int32_t localPort);
    TelnetServerSocketInstance(const TelnetServerSocketInstance&) = delete;
    TelnetServerSocketInstance& operator=(const TelnetServerSocketInstance&) = delete;

    // One line to the peer (redrawing the prompt and half-typed line when it sits at the
    // prompt). Any thread.
    void sendln(std::string_view text);
    // One line read for a handler inside processLine (connection thread only); netcore::
    // IOException "Socket closed" when the connection ends first.
    [[nodiscard]] std::string getFullString();

    // The connection thread's full name (the system keeps only 15 bytes); connection thread.
    [[nodiscard]] const std::string& getThreadName() const { return gThreadName; }
    void setThreadName(const std::string& name);

    const int32_t gilocalport;
    const int32_t giremoteport;

private:
    void start();
    void run();
    // The next byte, -1 at the end of the stream; the socket's failure otherwise.
    int readChar();
    void processChar(uint8_t c);
    // One step of getFullString; true with the finished line in result.
    bool processCharForSingleLineRead(int c, std::string& buffer, std::string& result);
    void processLine(const std::string& line);
    // False when the history is full (the connection is then ended).
    bool addToCommandBuffer(const std::string& line);
    // Tells the peer and standard error, and ends the connection.
    void overCap(const std::string& what);
    // Ends the sending side and reads what the peer still sends (bounded) before the close.
    void drainBeforeClose();
    void recall();
    void sendRaw(char c, bool flush);
    void sendRaw(std::string_view text, bool flush);
    void sendEchoRaw(char c, bool flush);
    void sendEchoRaw(std::string_view text, bool flush);
    void flushOut();

    const std::shared_ptr<netcore::TcpSocket> gSocket;
    // Read buffer of the connection thread.
    uint8_t gInBuf[4096];
    size_t gInPos = 0;
    size_t gInLen = 0;
    commons::qvMutex gOutLock;
    std::string gOut QV_GUARDED_BY(gOutLock);
    std::string gThreadName;
    bool gSocketIsActive = false;
    // Set with the last output (QUIT, EXIT, a cap passed): the end waits for the peer.
    bool gDrainBeforeClose = false;
    const std::string gCommandHandlerClassName;
    std::unique_ptr<iTelnetServerCommandHandler> gCommandHandler;
    commons::qvMutex gInputLock;
    std::string gInputBuffer QV_GUARDED_BY(gInputLock);
    const std::string gPrompt = "#";
    std::atomic<bool> gEcho{false};
    std::atomic<bool> gAtPrompt{false};
    std::deque<std::string> gCmdBuffer;
};

class TelnetServerSocketHandler : public std::enable_shared_from_this<TelnetServerSocketHandler> {
    struct Key {};

public:
    // Listens on the port (all local addresses unless bindAddr is given; backlog 50) and
    // starts the accept thread. When the socket cannot be opened: "Couldn't create server
    // socket: " and the reason on standard error, and an inert listener.
    [[nodiscard]] static std::shared_ptr<TelnetServerSocketHandler> create(
        int32_t port, std::string handlerClassName,
        std::optional<netcore::SocketAddress> bindAddr = std::nullopt);
    TelnetServerSocketHandler(Key, std::string handlerClassName);
    TelnetServerSocketHandler(const TelnetServerSocketHandler&) = delete;
    TelnetServerSocketHandler& operator=(const TelnetServerSocketHandler&) = delete;

    // Stops accepting and closes the listening socket; connections go on. Any thread.
    void shutdown();
    [[nodiscard]] bool isListening() const { return gListening.load(); }
    // The bound port; 0 for an inert listener.
    [[nodiscard]] int32_t getLocalPort() const;

private:
    void start();
    void accepted(std::shared_ptr<netcore::TcpSocket> socket);

    std::atomic<bool> gListening{false};
    std::shared_ptr<netcore::TcpListener> gServerSocket;
    const std::string gCommandHandlerClassName;
    std::unique_ptr<netcore::AcceptPacer> gPacer;
};

}  // namespace qorvel::telnetserver
