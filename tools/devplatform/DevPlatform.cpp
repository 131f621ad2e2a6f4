/*
 * Runs a TLS server on the loopback address. start prepares the directory, the keys and the
 * context shared by the sessions, then an acceptor thread gives each connection a worker thread
 * that does the handshake and runs a PlatformSession. startStop_ serialises start, stop and the
 * calls that touch the store or the hooks; lock_ guards the worker list and its sockets. stop
 * wakes the acceptor through a pipe, shuts the sockets down to unblock the workers, and frees the
 * shared objects only after joining them all.
 */
#include "DevPlatform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "FrameLog.h"
#include "JsonLineFile.h"
#include "MessageRouter.h"
#include "PlatformFiles.h"
#include "PlatformPki.h"
#include "PlatformSession.h"
#include "utils/BYTES.h"

namespace norvane::devplatform {

namespace {

// Server threads leave the process's stop signals to the main thread, and a write to a
// connection the peer has closed fails with EPIPE instead of raising SIGPIPE.
void blockSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    // The mask belongs to the calling thread, so each server thread calls this first.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Splits ms into seconds and microseconds: 1500 becomes 1 s and 500000 us. Zero would mean no
// timeout.
void setTimeout(int fd, int option, int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Reads errno, so a caller that cleans up first has to save and restore it.
[[noreturn]] void sysFail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

DevPlatform::DevPlatform() : DevPlatform(Limits{}) {}
DevPlatform::DevPlatform(Limits limits) : limits_(limits) {}
DevPlatform::~DevPlatform() {
    // Destroying a std::thread that is still joinable would end the process.
    stop();
}

int DevPlatform::start(const std::filesystem::path& dir, int port) {
    qorvel::commons::qvLockGuard guard(startStop_);
    // A joinable acceptor marks the server as started; stop joins it, after which start may be
    // called again.
    if (acceptor_.joinable())
        throw std::logic_error("DevPlatform already started");
    if (port < 0 || port > 65535)
        throw std::invalid_argument("port out of range");
    // Keeps the CA path in client.env valid for clients running in another directory.
    const std::filesystem::path root = std::filesystem::absolute(dir);
    PlatformFiles::ensureDirectory(root, 0700);
    // Built in locals, so a failure in the files or the socket leaves these members empty and
    // start can be tried again.
    auto pki = std::make_unique<PlatformPki>(root, kServerName);
    auto store = std::make_unique<PlatformStore>(root);
    auto log = std::make_unique<FrameLog>(root / kPacketLogFile);
    auto inbox = std::make_unique<JsonLineFile>(root / kInboxFile);
    auto rejected = std::make_unique<JsonLineFile>(root / kRejectedFile);
    auto acks = std::make_unique<JsonLineFile>(root / kAcksFile);
    auto router = std::make_unique<MessageRouter>();
    writeClientEnv(root, store->certifierPublicKey());

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        sysFail("socket");
    // Lets a restarted server bind its old port while earlier connections are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        sysFail("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    // With port 0 the system picks the port, so the real one is read back.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        sysFail("pipe");
    }

    // Moving the unique_ptrs into the members below does not move the objects they own, so
    // references to them stay valid.
    context_ = std::make_unique<SessionContext>(
        SessionContext{*store, *log, *router, *inbox, *rejected, *acks, store->certifierPublicKey(),
                       pki->certHash(), limits_.maxFrameBytes, limits_.idleTimeoutMs,
                       certificateAnswer_, afterWelcome_, certificateFollowUp_, beforeMessage_});
    pki_ = std::move(pki);
    store_ = std::move(store);
    log_ = std::move(log);
    router_ = std::move(router);
    inbox_ = std::move(inbox);
    rejected_ = std::move(rejected);
    acks_ = std::move(acks);
    listenFd_ = fd;
    port_ = ntohs(addr.sin_port);
    stopping_ = false;
    log_->event(0, "listening on 127.0.0.1:" + std::to_string(port_.load()));
    // Started last, because acceptLoop reads the log, the listener and the pipe without a lock.
    acceptor_ = std::thread([this] { acceptLoop(); });
    return port_;
}

void DevPlatform::stop() {
    qorvel::commons::qvLockGuard guard(startStop_);
    if (!acceptor_.joinable())
        return;
    // Set before the write, so the acceptor sees it once the pipe wakes it.
    stopping_ = true;
    const char byte = 1;
    while (::write(wakePipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    // Joined before the workers are collected, so no connection can be added after the swap.
    acceptor_.join();
    std::list<std::unique_ptr<Worker>> workers;
    {
        qorvel::commons::qvLockGuard lock(lock_);
        // Only shuts the sockets down, which ends blocked reads and writes; closing is left to
        // serve. A value of -1 means that has already happened.
        for (auto& w : workers_)
            if (fdOf(*w) >= 0)
                ::shutdown(fdOf(*w), SHUT_RDWR);
        workers.swap(workers_);
    }
    // Joined without lock_, which serve needs for its last steps; holding it here would deadlock.
    for (auto& w : workers)
        w->thread.join();
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    listenFd_ = wakePipe_[0] = wakePipe_[1] = -1;
    log_->event(0, "stopped");
    // The context goes first, as it was built from the objects freed after it.
    context_.reset();
    acks_.reset();
    rejected_.reset();
    inbox_.reset();
    router_.reset();
    log_.reset();
    store_.reset();
    pki_.reset();
    port_ = 0;
}

std::vector<HandsetInfo> DevPlatform::handsets() const {
    qorvel::commons::qvLockGuard guard(startStop_);
    // There is no store before start or after stop, so the list is then empty.
    return store_ ? store_->handsets() : std::vector<HandsetInfo>{};
}

// Like the three setters below, only stores its value; start passes it to the session context.
void DevPlatform::answerCertificateRequestsWith(CertificateAnswer answer) {
    qorvel::commons::qvLockGuard guard(startStop_);
    certificateAnswer_ = std::move(answer);
}

void DevPlatform::sendAfterWelcome(std::vector<uint8_t> bytes) {
    qorvel::commons::qvLockGuard guard(startStop_);
    afterWelcome_ = std::move(bytes);
}

void DevPlatform::followCertificateAnswersWith(CertificateFollowUpHook hook) {
    qorvel::commons::qvLockGuard guard(startStop_);
    certificateFollowUp_ = std::move(hook);
}

void DevPlatform::beforeEachMessage(MessageHook hook) {
    qorvel::commons::qvLockGuard guard(startStop_);
    beforeMessage_ = std::move(hook);
}

std::optional<IssuedCertificate> DevPlatform::certificateForId(int64_t subid) const {
    qorvel::commons::qvLockGuard guard(startStop_);
    return store_ ? store_->certificateForId(subid) : std::nullopt;
}

void DevPlatform::writeClientEnv(const std::filesystem::path& dir,
                                 const std::vector<uint8_t>& certifierKey) {
    // Written on every start, so that it always matches the directory's key material.
    const std::string text =
        std::string("NORVANE_CA_FILE=") + (dir / PlatformPki::kCaFile).string() + "\n" +
        "NORVANE_SERVER_NAME=" + kServerName + "\n" +
        "NORVANE_CERTIFIER_KEY=" + utils::BYTES::hex_encode(certifierKey) + "\n";
    PlatformFiles::writeAtomically(dir / kClientEnvFile, text, 0644);
}

// Moves finished workers out under lock_ and joins them after releasing it. done is set at the
// very end of serve, so a join waits only for the thread to exit.
void DevPlatform::reapFinished() {
    std::list<std::unique_ptr<Worker>> finished;
    {
        qorvel::commons::qvLockGuard lock(lock_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if ((*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : finished)
        w->thread.join();
}

void DevPlatform::acceptLoop() {
    blockSignals();
    pthread_setname_np(pthread_self(), "DevPlatform");
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            log_->event(0, std::string("poll failed: ") + std::strerror(errno));
            return;
        }
        // Checked before accepting, so a connection that arrives together with the stop is not
        // taken.
        if (stopping_.load() || (fds[1].revents & POLLIN) != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // The client may have gone between poll and accept4, so a failure here does not end the
        // loop.
        if (fd < 0)
            continue;
        // Comes before the limit check, so that finished workers do not count: with a limit of 64,
        // the 65th live connection is refused.
        reapFinished();
        const uint64_t id = ++nextConnection_;
        qorvel::commons::qvLockGuard lock(lock_);
        if (static_cast<int>(workers_.size()) >= limits_.maxConnections) {
            log_->event(id, "refused: too many connections");
            ::close(fd);
            continue;
        }
        auto worker = std::make_unique<Worker>();
        fdOf(*worker) = fd;
        // The Worker lives on the heap, so this reference outlasts changes to the list. lock_ is
        // held until w.thread is assigned, and serve needs it to set done, so nobody joins a
        // half-made worker.
        Worker& w = *worker;
        workers_.push_back(std::move(worker));
        try {
            w.thread = std::thread([this, &w, fd, id] { serve(w, fd, id); });
        } catch (const std::system_error&) {
            ::close(fd);
            workers_.pop_back();
        }
    }
}

void DevPlatform::serve(Worker& worker, int fd, uint64_t id) {
    blockSignals();
    pthread_setname_np(pthread_self(), "DevPlatformConn");
    // Nothing may escape, since an exception leaving a thread's function ends the process.
    try {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Bounds each read of the handshake; once that succeeds, the idle timeout takes its place.
        setTimeout(fd, SO_RCVTIMEO, limits_.handshakeTimeoutMs);
        setTimeout(fd, SO_SNDTIMEO, limits_.sendTimeoutMs);
        SSL* ssl = SSL_new(pki_->context());
        if (ssl == nullptr)
            throw std::runtime_error("SSL_new failed");
        // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and the
        // end of this method does.
        SSL_set_fd(ssl, fd);
        log_->event(id, "connected");
        if (SSL_accept(ssl) == 1) {
            setTimeout(fd, SO_RCVTIMEO, limits_.idleTimeoutMs);
            PlatformSession session(id, ssl, *context_);
            session.run();
            SSL_shutdown(ssl);
        } else {
            log_->event(id, "TLS handshake failed");
        }
        SSL_free(ssl);
    } catch (const std::exception& e) {
        log_->event(id, std::string("connection failed: ") + e.what());
    } catch (...) {
        log_->event(id, "connection failed");
    }
    ERR_clear_error();
    // Closing and marking with -1 happen under one lock, so stop cannot shut down a number the
    // system has already given to another file.
    qorvel::commons::qvLockGuard lock(lock_);
    ::close(fdOf(worker));
    fdOf(worker) = -1;
    worker.done = true;
}

}  // namespace norvane::devplatform
