#include "commons/fw/httpcontainer/fwHttpConnection.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qvAsciiMath.h"
#include "commons/qvReadFile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <list>
#include <thread>

namespace qorvel::fw::httpcontainer {

namespace qc = commons::qorvelComn;

namespace {

// The whole head (request line and header lines); cpp-httplib allows 8 KiB per line.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// A chunk extension is ignored; its length is bounded all the same.
constexpr size_t kMaxChunkLineBytes = 4096;
// What is read and dropped after a refusal, so that the client sees the answer.
constexpr size_t kMaxDrainBytes = 1 << 20;
constexpr int kMaxDrainMs = 2000;
constexpr size_t kReadChunk = 16 * 1024;
// Writes of a response up to this size are joined (its head and short bodies): one send, one
// segment, instead of one per write with TCP_NODELAY.
constexpr size_t kCoalesceBytes = 4096;
// Connections of one client that wait for its share, per connection of the share: room for
// bursts of a busy client behind a NAT, with a bound on the descriptors one client holds.
constexpr size_t kWaitingPerServed = 16;
// How long a worker waits for the next request of a kept-alive connection before handing it
// back to the head reader: a client that waits for each answer sends its next request within
// a round trip, and the hand-off both ways costs more than this wait.
constexpr int64_t kNextHeadWaitUs = 1000;

thread_local fwHttpConnection* tCurrent = nullptr;

bool isTchar(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return c != '\0' && isTchar(static_cast<unsigned char>(c));
    });
}

bool isDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view trimOws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Control characters other than HTAB (a bare CR or LF among them).
bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

bool validRequestLine(std::string_view line) {
    if (hasControl(line) || line.find('\t') != std::string_view::npos)
        return false;
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return false;
    const std::string_view version = line.substr(sp2 + 1);
    return isToken(line.substr(0, sp1)) && sp2 > sp1 + 1 &&
           (version == "HTTP/1.1" || version == "HTTP/1.0");
}

// "name" or "name:port" (an IPv6 literal in brackets); false when the text is neither.
bool splitHost(std::string_view text, std::string_view& name,
               std::optional<std::string_view>& port) {
    size_t end = 0;
    if (!text.empty() && text.front() == '[') {
        end = text.find(']');
        if (end == std::string_view::npos)
            return false;
        ++end;
    } else {
        end = std::min(text.find(':'), text.size());
    }
    name = text.substr(0, end);
    port.reset();
    if (end < text.size()) {
        if (text[end] != ':' || !isDigits(text.substr(end + 1)))
            return false;
        port = text.substr(end + 1);
    }
    return !name.empty();
}

// "http://authority/path?query" (or "https://"): the authority and what follows it.
bool absoluteForm(std::string_view target, std::string_view& authority, std::string_view& rest) {
    size_t skip = 0;
    if (target.size() >= 7 && qc::equalsIgnoreCaseAscii(target.substr(0, 7), "http://"))
        skip = 7;
    else if (target.size() >= 8 && qc::equalsIgnoreCaseAscii(target.substr(0, 8), "https://"))
        skip = 8;
    else
        return false;
    rest = target.substr(skip);
    const size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    authority = rest.substr(0, end);
    rest = rest.substr(end);
    return true;
}

int pollFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

void addressOf(bool peer, int fd, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ip.clear();
    port = 0;
    if (r != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {0};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

}  // namespace

void fwGiveBackFreeMemory() {
    fwMemoryReturner::process().giveBackSoon();
}

void fwGiveBackHeldMemory(fwHeldMemory after) {
    if (after == fwHeldMemory::Large)
        fwMemoryReturner::process().giveBackSoon();
    else if (after == fwHeldMemory::Idle)
        fwMemoryReturner::process().lookSoon();
}

fwMemoryReturner::fwMemoryReturner(std::shared_ptr<commons::qvClock> clock,
                                   std::function<size_t()> residentBytes,
                                   std::function<void()> giveBack, Settings settings)
    : gClock(std::move(clock)),
      gResidentBytes(std::move(residentBytes)),
      gGiveBack(std::move(giveBack)),
      gSettings(settings),
      gLowest(gResidentBytes()) {
    gThread = std::thread([this] { run(); });
}

fwMemoryReturner::~fwMemoryReturner() {
    {
        commons::qvLockGuard guard(gLock);
        gStopping = true;
    }
    gWake.notify_one();
    gThread.join();
}

fwMemoryReturner& fwMemoryReturner::process() {
    // Leaked: requests may still end while the process exits.
    static fwMemoryReturner* const returner = new fwMemoryReturner(
        commons::qvClock::system(),
        [] {
            // The second number of statm: resident pages (the file is a line of seven numbers).
            const auto statm = commons::readFileAt("/proc/self/statm", true, 256);
            const char* const text = statm.bytes.data();
            const char* const end = text + statm.bytes.size();
            const char* const space = std::find(text, end, ' ');
            size_t pages = 0;
            if (space == end || std::from_chars(space + 1, end, pages).ec != std::errc())
                return size_t{0};
            return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        },
        [] {
#ifdef __GLIBC__
            (void)::malloc_trim(0);
#endif
        },
        Settings{});
    return *returner;
}

void fwMemoryReturner::ask(std::atomic<bool>& flag) {
    if (flag.load(std::memory_order_relaxed) || flag.exchange(true))
        return;
    // Through the lock, so that the wake cannot fall between the thread's look and its wait.
    { commons::qvLockGuard guard(gLock); }
    gWake.notify_one();
}

void fwMemoryReturner::run() {
    pthread_setname_np(pthread_self(), "fwMemoryReturn");
    commons::qvUniqueLock lock(gLock);
    const auto asked = [this]() QV_NO_THREAD_SAFETY_ANALYSIS {
        return gStopping || gGiveBackAsked.load() || gLookAsked.load();
    };
    const auto stopping = [this]() QV_NO_THREAD_SAFETY_ANALYSIS { return gStopping; };
    int64_t lookedAt = gClock->steadyMillis() - gSettings.minGapMs;
    while (!gStopping) {
        (void)gClock->waitFor(gWake, lock.native(), gSettings.lookEveryMs, asked);
        // Asked after every request of a light load: the looks stay a few a second.
        if (gClock->waitUntil(gWake, lock.native(), lookedAt + gSettings.minGapMs, stopping))
            break;
        lock.native().unlock();
        try {
            lookedAt = gClock->steadyMillis();
            gLookAsked.store(false);
            const bool urged = gGiveBackAsked.exchange(false);
            const size_t resident = gResidentBytes();
            if (urged || resident >= gLowest + gSettings.growthBytes) {
                gGiveBack();
                gLowest = gResidentBytes();
            } else {
                gLowest = std::min(gLowest, resident);
            }
        } catch (...) {
            qc::ierr("fwMemoryReturner: giving memory back failed", std::current_exception());
        }
        lock.native().lock();
    }
}

std::optional<std::string_view> fwHostPort(std::string_view host) {
    std::string_view name;
    std::optional<std::string_view> port;
    return splitHost(host, name, port) ? port : std::nullopt;
}

bool fwHostIsListed(std::string_view host, const std::vector<std::string>& hostNames,
                    bool anyPort) {
    std::string_view name;
    std::optional<std::string_view> port;
    if (!splitHost(host, name, port))
        return false;
    for (const auto& entry : hostNames) {
        std::string_view listedName;
        std::optional<std::string_view> listedPort;
        if (!splitHost(entry, listedName, listedPort) ||
            !qc::equalsIgnoreCaseAscii(listedName, name))
            continue;
        if (listedPort ? listedPort == port : anyPort || !port)
            return true;
    }
    return false;
}

// ---- connection

int64_t fwRateDeadline(int64_t beganMs, int64_t graceMs, uint64_t bytes, uint64_t minBytesPerSec) {
    const uint64_t allowanceMs = bytes / std::max<uint64_t>(minBytesPerSec, 1) * 1000;
    return beganMs + graceMs + static_cast<int64_t>(std::min<uint64_t>(allowanceMs, 1ull << 40));
}

fwHttpConnection::fwHttpConnection(int fd, const fwHttpConnectionLimits& limits,
                                   time_t readTimeoutSec, time_t writeTimeoutSec, Reserve reserve,
                                   BuildPlace place)
    : gFd(fd),
      gLimits(limits),
      gReadTimeoutSec(readTimeoutSec),
      gWriteTimeoutSec(writeTimeoutSec),
      gReserve(std::move(reserve)),
      gPlace(std::move(place)) {}

fwHttpConnection::fwHttpConnection(Source source, const fwHttpConnectionLimits& limits)
    : gFd(-1),
      gSource(std::move(source)),
      gLimits(limits),
      gReadTimeoutSec(0),
      gWriteTimeoutSec(0) {}

fwHttpConnection::~fwHttpConnection() {
    if (gReserve && !gHeld.empty())
        (void)gReserve(-static_cast<int64_t>(gHeld.size()));
    releaseBody();
}

size_t fwHttpConnection::reserveBody(size_t bytes) {
    // Reserved in steps, so that a large page takes the lock a few times only.
    constexpr size_t kStep = 1 << 20;
    if (bytes <= std::max(gBodyReserved, kFreeBodyBytes))
        return std::max(gBodyReserved, kFreeBodyBytes);
    // The place first: the room is taken by pages being built, not by those waiting.
    if (gPlace && !gBuilding) {
        if (!gPlace(*this, true))
            return 0;
        gBuilding = true;
    }
    if (!gReserve)
        return bytes;
    const size_t wanted = (bytes + kStep - 1) / kStep * kStep;
    if (!gReserve(static_cast<int64_t>(wanted - gBodyReserved)))
        return 0;
    gBodyReserved = wanted;
    return wanted;
}

void fwHttpConnection::releaseBody() {
    if (gReserve && gBodyReserved > 0)
        (void)gReserve(-static_cast<int64_t>(gBodyReserved));
    gBodyReserved = 0;
    if (gBuilding)
        (void)gPlace(*this, false);
    gBuilding = false;
}

fwHttpConnection* fwHttpConnection::current() {
    return tCurrent;
}

bool fwHttpConnection::waitReadable(int timeoutMs) const {
    return gSource || pollFor(gFd, POLLIN, timeoutMs) > 0;
}

bool fwHttpConnection::fill(time_t timeoutSec) {
    int64_t waitMs = static_cast<int64_t>(timeoutSec) * 1000;
    if (gBodyBeganMs >= 0)
        waitMs = std::min(waitMs, bodyDeadline() - gLimits.clock->steadyMillis());
    if (gEof || waitMs <= 0 || !waitReadable(static_cast<int>(waitMs)))
        return false;
    const size_t before = buffered();
    return receive() && buffered() > before;
}

bool fwHttpConnection::receive() {
    if (gEof)
        return false;
    if (gPos > 0 && gPos == gBuf.size()) {
        gBuf.clear();
        gPos = 0;
        gScanned = 0;
        gAdmitEnd = 0;
    }
    // Read through the stack, so that the buffer grows by what arrived, not by the read's size
    // (thousands of connections may wait for their heads).
    char chunk[kReadChunk];
    ssize_t n;
    do {
        n = gSource ? gSource(chunk, sizeof chunk) : ::recv(gFd, chunk, sizeof chunk, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    if (n <= 0) {
        gEof = true;
        return false;
    }
    gBuf.append(chunk, static_cast<size_t>(n));
    return true;
}

void fwHttpConnection::beginRequest() {
    gHeadLeft = 0;
    gBody = Body::None;
    gBodyLeft = gBodyTotal = gChunkLeft = 0;
    gChunk = Chunk::Size;
    gChunkDigits = gChunkLineBytes = 0;
    gBodyTooLarge = false;
    gScanned = gSkipped = gWireHeadBytes = gHeadBytes = 0;
    gScan = Scan::Partial;
    gHeadChecked = gExpectsContinue = false;
    gRefusal = nullptr;
    gAdmitEnd = 0;
    gBodyBeganMs = -1;
    releaseBody();
    if (gPos > 0) {
        gBuf.erase(0, gPos);
        gPos = 0;
    }
}

void fwHttpConnection::releaseBuffers() {
    if (gBuf.empty())
        std::string().swap(gBuf);
    if (gOut.empty())
        std::string().swap(gOut);
}

fwHttpConnection::Scan fwHttpConnection::scanHead() {
    if (gScan != Scan::Partial)
        return gScan;
    // Empty lines before the request line are skipped (some clients end a body with CR LF).
    if (gScanned == 0) {
        size_t skip = 0;
        while (gBuf.compare(gPos + skip, 2, "\r\n") == 0)
            skip += 2;
        gBuf.erase(gPos, skip);
        gSkipped += skip;
    }
    const std::string_view head = std::string_view(gBuf).substr(gPos);
    // Every LF must follow a CR; the head ends at the first empty line.
    for (size_t lf; (lf = head.find('\n', gScanned)) != std::string_view::npos;) {
        if (lf == 0 || head[lf - 1] != '\r')
            return gScan = Scan::Malformed;
        if (lf >= 3 && head.compare(lf - 3, 4, "\r\n\r\n") == 0) {
            gWireHeadBytes = gHeadBytes = lf + 1;
            return gScan = gHeadBytes > kMaxHeadBytes ? Scan::Malformed : Scan::Whole;
        }
        gScanned = lf + 1;
    }
    // What follows the last LF is looked at again once it has its own.
    if (head.size() >= kMaxHeadBytes)
        return gScan = Scan::Malformed;
    return Scan::Partial;
}

fwHttpConnection::Head fwHttpConnection::takeHead() {
    if (scanHead() != Scan::Whole) {
        if (gHeadBytes > 0 || buffered() >= kMaxHeadBytes)
            refuse(kHeadTooLarge);
        else
            refuse(kBadRequest);
        return Head::Refused;
    }
    if (const Refusal* refusal = checkedHead()) {
        refuse(*refusal);
        return Head::Refused;
    }
    gHeadLeft = gHeadBytes;
    return Head::Ready;
}

const fwHttpConnection::Refusal* fwHttpConnection::checkedHead() {
    if (!gHeadChecked) {
        gHeadChecked = true;
        gRefusal = checkHead(std::string_view(gBuf).substr(gPos, gHeadBytes));
        // The body starts after the head (as rewritten).
        gAdmitEnd = gPos + gHeadBytes;
    }
    return gRefusal;
}

fwHttpConnection::BodyWait fwHttpConnection::awaitBody(int64_t nowMs) {
    if (scanHead() != Scan::Whole || checkedHead() != nullptr || gExpectsContinue)
        return BodyWait::None;
    if (gBodyBeganMs < 0)
        gBodyBeganMs = nowMs;
    admitReceived();
    return gBody == Body::Length || gBody == Body::Chunked ? BodyWait::Arriving : BodyWait::None;
}

int64_t fwHttpConnection::bodyDeadline() const {
    return fwRateDeadline(gBodyBeganMs < 0 ? gLimits.clock->steadyMillis() : gBodyBeganMs,
                          gLimits.bodyTimeoutMs, gBodyTotal, gLimits.minBodyBytesPerSec);
}

bool fwHttpConnection::peerGone() const {
    if (gSource)
        return false;
    // A reset or a close of both directions (reported whatever is asked for); a client that
    // only ended its sending still reads the answer.
    pollfd p{gFd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

const fwHttpConnection::Refusal* fwHttpConnection::checkHead(std::string_view head) {
    std::vector<std::string_view> lines;
    Fields fields;
    std::string_view authority;
    std::string_view originForm;
    bool absolute = false;
    const Refusal* refusal = splitLines(head, lines);
    if (!refusal)
        refusal = readFields(lines, fields);
    if (!refusal)
        refusal = checkHost(lines.front(), fields, authority, originForm, absolute);
    if (!refusal)
        refusal = frameBody(fields);
    if (!refusal && absolute)
        refusal = rewriteAbsolute(lines, fields, authority, originForm);
    return refusal;
}

const fwHttpConnection::Refusal* fwHttpConnection::splitLines(
    std::string_view head, std::vector<std::string_view>& lines) {
    // Every line ends with CR LF, so splitting at LF and dropping the CR leaves no line end.
    for (size_t start = 0; start < head.size();) {
        const size_t lf = head.find('\n', start);
        if (lf == std::string_view::npos || lf == start || head[lf - 1] != '\r')
            return &kBadRequest;
        lines.push_back(head.substr(start, lf - 1 - start));
        start = lf + 1;
    }
    // The last line is the empty one that ends the head.
    if (lines.size() < 2 || !validRequestLine(lines.front()))
        return &kBadRequest;
    return nullptr;
}

const fwHttpConnection::Refusal* fwHttpConnection::readFields(
    const std::vector<std::string_view>& lines, Fields& fields) {
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty() || line.front() == ' ' || line.front() == '\t')
            return &kBadRequest;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
            return &kBadRequest;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimOws(line.substr(colon + 1));
        if (hasControl(value))
            return &kBadRequest;
        if (qc::equalsIgnoreCaseAscii(name, "Content-Length")) {
            // Eighteen digits stay below 2^63.
            if (!isDigits(value) || value.size() > 18 || (fields.length && *fields.length != value))
                return &kBadRequest;
            fields.length = value;
        } else if (qc::equalsIgnoreCaseAscii(name, "Transfer-Encoding")) {
            // The parser knows chunked alone; any other coding would be framed differently.
            if (++fields.transferEncodings > 1 || !qc::equalsIgnoreCaseAscii(value, "chunked"))
                return &kBadRequest;
        } else if (qc::equalsIgnoreCaseAscii(name, "Host")) {
            if (++fields.hosts > 1 || value.empty())
                return &kBadRequest;
            fields.host = value;
            fields.hostLine = i;
        } else if (qc::equalsIgnoreCaseAscii(name, "Expect")) {
            // The client sends its body only after the parser's "100 Continue".
            gExpectsContinue = qc::equalsIgnoreCaseAscii(value, "100-continue");
        }
    }
    const bool http10 = lines.front().ends_with("HTTP/1.0");
    if (fields.transferEncodings > 0 && (fields.length || http10))
        return &kBadRequest;
    // HTTP/1.1 requires the Host line, even beside an absolute-form target.
    if (fields.hosts == 0 && !http10)
        return &kBadRequest;
    return nullptr;
}

const fwHttpConnection::Refusal* fwHttpConnection::checkHost(std::string_view requestLine,
                                                             Fields& fields,
                                                             std::string_view& authority,
                                                             std::string_view& originForm,
                                                             bool& absolute) const {
    // An absolute-form target names the host in place of the Host line.
    const size_t sp1 = requestLine.find(' ');
    const std::string_view target = requestLine.substr(sp1 + 1, requestLine.rfind(' ') - sp1 - 1);
    absolute = absoluteForm(target, authority, originForm);
    if (absolute) {
        std::string_view name;
        std::optional<std::string_view> port;
        if (authority.find('@') != std::string_view::npos || !splitHost(authority, name, port))
            return &kBadRequest;
        fields.host = authority;
    }
    if (!gLimits.hostNames.empty()) {
        if (!fields.host)
            return &kBadRequest;
        if (!fwHostIsListed(*fields.host, gLimits.hostNames))
            return &kUnknownHost;
    }
    return nullptr;
}

const fwHttpConnection::Refusal* fwHttpConnection::frameBody(const Fields& fields) {
    if (fields.transferEncodings > 0) {
        gBody = Body::Chunked;
    } else if (fields.length) {
        const uint64_t declared = std::stoull(std::string(*fields.length));
        if (declared > gLimits.maxBodyBytes)
            return &kBodyTooLarge;
        gBodyLeft = declared;
        gBody = declared > 0 ? Body::Length : Body::None;
    }
    return nullptr;
}

const fwHttpConnection::Refusal* fwHttpConnection::rewriteAbsolute(
    const std::vector<std::string_view>& lines, const Fields& fields, std::string_view authority,
    std::string_view originForm) {
    // The parser and the pages see the origin form and the target's authority as Host.
    const std::string_view requestLine = lines.front();
    std::string rewritten(requestLine.substr(0, requestLine.find(' ') + 1));
    rewritten += originForm.empty() || originForm.front() != '/' ? "/" : "";
    rewritten += originForm;
    rewritten += requestLine.substr(requestLine.rfind(' '));
    rewritten += "\r\nHost: ";
    rewritten += authority;
    rewritten += "\r\n";
    for (size_t i = 1; i < lines.size(); ++i) {
        if (i == fields.hostLine)
            continue;
        rewritten += lines[i];
        rewritten += "\r\n";
    }
    if (rewritten.size() > kMaxHeadBytes)
        return &kBadRequest;
    gBuf.replace(gPos, gHeadBytes, rewritten);
    gHeadBytes = rewritten.size();
    return nullptr;
}

void fwHttpConnection::admitReceived() {
    if (gBody != Body::Length && gBody != Body::Chunked)
        return;
    const size_t n = gBuf.size() - gAdmitEnd;
    const size_t k = admitBody(gBuf.data() + gAdmitEnd, n);
    gAdmitEnd += k;
    if (k < n && gBody != Body::Done)
        gBody = Body::Failed;
}

size_t fwHttpConnection::admitBody(const char* data, size_t n) {
    if (gBody == Body::Length) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(n, gBodyLeft));
        gBodyLeft -= k;
        gBodyTotal += k;
        if (gBodyLeft == 0)
            gBody = Body::Done;
        return k;
    }
    size_t i = 0;
    while (i < n && gBody == Body::Chunked) {
        if (gChunk == Chunk::Data) {
            const size_t k = static_cast<size_t>(std::min<uint64_t>(n - i, gChunkLeft));
            gChunkLeft -= k;
            gBodyTotal += k;
            i += k;
            if (gChunkLeft == 0)
                gChunk = Chunk::DataCr;
            continue;
        }
        if (!chunkFramingByte(data[i])) {
            gBody = Body::Failed;
            return i;
        }
        ++i;
    }
    return i;
}

bool fwHttpConnection::chunkFramingByte(char c) {
    switch (gChunk) {
        case Chunk::Size: {
            const int digit = commons::hexDigitValueAscii(c);
            if (digit >= 0) {
                // Fifteen hex digits stay below 2^60.
                if (++gChunkDigits > 15)
                    return false;
                gChunkLeft = gChunkLeft * 16 + static_cast<uint64_t>(digit);
            } else if (gChunkDigits > 0 && c == ';') {
                gChunk = Chunk::Ext;
            } else if (gChunkDigits > 0 && (c == ' ' || c == '\t')) {
                gChunk = Chunk::ExtSpace;
            } else if (gChunkDigits > 0 && c == '\r') {
                gChunk = Chunk::SizeLf;
            } else {
                return false;
            }
            return true;
        }
        case Chunk::ExtSpace:
            // Blanks may stand before an extension's ';' alone.
            if (c == ';')
                gChunk = Chunk::Ext;
            else if ((c != ' ' && c != '\t') || ++gChunkLineBytes > kMaxChunkLineBytes)
                return false;
            return true;
        case Chunk::Ext:
            if (c == '\r')
                gChunk = Chunk::SizeLf;
            else if (++gChunkLineBytes > kMaxChunkLineBytes || hasControl(std::string_view(&c, 1)))
                return false;
            return true;
        case Chunk::SizeLf:
            if (c != '\n')
                return false;
            if (gChunkLeft == 0) {
                gChunk = Chunk::LastCr;
            } else if (gBodyTotal + gChunkLeft > gLimits.maxBodyBytes) {
                // Refused as soon as a chunk announces what passes the limit.
                gBodyTooLarge = true;
                return false;
            } else {
                gChunk = Chunk::Data;
            }
            return true;
        case Chunk::DataCr:
        case Chunk::LastCr:
            if (c != '\r')
                return false;
            gChunk = gChunk == Chunk::DataCr ? Chunk::DataLf : Chunk::LastLf;
            return true;
        case Chunk::DataLf:
            if (c != '\n')
                return false;
            gChunk = Chunk::Size;
            gChunkDigits = gChunkLineBytes = 0;
            return true;
        case Chunk::LastLf:
            // No trailer fields: the parser does not read them either.
            if (c != '\n')
                return false;
            gBody = Body::Done;
            return true;
        case Chunk::Data:
            break;
    }
    return false;
}

bool fwHttpConnection::mustClose() const {
    return gCloseAsked || gEof || gHeadLeft > 0 || gPos < gAdmitEnd ||
           (gBody != Body::None && gBody != Body::Done);
}

void fwHttpConnection::refuse(const Refusal& refusal) {
    std::string out =
        "HTTP/1.1 " + std::to_string(refusal.status) + " " + std::string(refusal.reason) +
        "\r\nContent-Type: " + std::string(refusal.contentType) +
        "\r\nContent-Length: " + std::to_string(refusal.text.size()) + "\r\nConnection: close\r\n";
    if (refusal.status == 503)
        out += "Retry-After: 1\r\n";
    out += "\r\n";
    out += refusal.text;
    (void)flushPending();
    (void)sendAll(out.data(), out.size(), nullptr, 0);
    gCloseAsked = true;
}

void fwHttpConnection::drainBeforeClose() {
    (void)flushPending();
    ::shutdown(gFd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxDrainMs);
    char scratch[kReadChunk];
    size_t drained = 0;
    while (drained < kMaxDrainBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || pollFor(gFd, POLLIN, static_cast<int>(left)) <= 0)
            return;
        const ssize_t n = ::recv(gFd, scratch, sizeof scratch, 0);
        if (n <= 0)
            return;
        drained += static_cast<size_t>(n);
    }
}

bool fwHttpConnection::is_readable() const {
    if (gPos < gBuf.size())
        return true;
    // The client may wait for what the response wrote (a "100 Continue").
    return flushPending() && waitReadable(static_cast<int>(gReadTimeoutSec * 1000));
}

bool fwHttpConnection::is_writable() const {
    return pollFor(gFd, POLLOUT, static_cast<int>(gWriteTimeoutSec * 1000)) > 0;
}

ssize_t fwHttpConnection::read(char* ptr, size_t size) {
    if (size == 0)
        return 0;
    if (gHeadLeft > 0) {
        const size_t k = std::min(size, gHeadLeft);
        std::memcpy(ptr, gBuf.data() + gPos, k);
        gPos += k;
        gHeadLeft -= k;
        return static_cast<ssize_t>(k);
    }
    if (gPos == gAdmitEnd) {
        if (gBody == Body::Failed)
            return -1;
        // Nothing beyond its own body belongs to this request.
        if (gBody != Body::Length && gBody != Body::Chunked)
            return 0;
        if (gBodyBeganMs < 0)
            gBodyBeganMs = gLimits.clock->steadyMillis();
        // The client may wait for what the response wrote (a "100 Continue").
        if (gAdmitEnd == gBuf.size() && (!flushPending() || !fill(gReadTimeoutSec)))
            return gEof ? 0 : -1;
        admitReceived();
        if (gPos == gAdmitEnd)
            return -1;
    }
    const size_t k = std::min(size, gAdmitEnd - gPos);
    std::memcpy(ptr, gBuf.data() + gPos, k);
    gPos += k;
    return static_cast<ssize_t>(k);
}

ssize_t fwHttpConnection::write(const char* ptr, size_t size) {
    // Behind held bytes everything is held, in order.
    if (holdsResponse())
        return hold(ptr, size) ? static_cast<ssize_t>(size) : -1;
    if (gOut.size() + size <= kCoalesceBytes) {
        gOut.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    if (gSource) {
        gOut.clear();
        return static_cast<ssize_t>(size);
    }
    const ssize_t sent = sendNow(gOut.data(), gOut.size(), ptr, size);
    if (sent < 0) {
        gOut.clear();
        return -1;
    }
    auto done = static_cast<size_t>(sent);
    bool kept = true;
    if (done < gOut.size()) {
        kept = hold(gOut.data() + done, gOut.size() - done) && hold(ptr, size);
    } else if (done - gOut.size() < size) {
        const size_t from = done - gOut.size();
        kept = hold(ptr + from, size - from);
    }
    gOut.clear();
    return kept ? static_cast<ssize_t>(size) : -1;
}

bool fwHttpConnection::flush() {
    if (gSource || holdsResponse() || gOut.empty())
        return true;
    const ssize_t sent = sendNow(gOut.data(), gOut.size(), nullptr, 0);
    bool kept = sent >= 0;
    if (kept && static_cast<size_t>(sent) < gOut.size())
        kept = hold(gOut.data() + sent, gOut.size() - static_cast<size_t>(sent));
    gOut.clear();
    return kept;
}

bool fwHttpConnection::hold(const char* data, size_t n) const {
    if (n == 0)
        return true;
    // The body's room passes to the bytes held of it: the body is freed once written.
    const size_t fromBody = std::min(n, gBodyReserved);
    if (gReserve && n > fromBody && !gReserve(static_cast<int64_t>(n - fromBody)))
        return false;
    gBodyReserved -= fromBody;
    if (gHeld.empty())
        gHeldBeganMs = gLimits.clock->steadyMillis();
    gHeld.append(data, n);
    return true;
}

fwHttpConnection::Send fwHttpConnection::sendHeld() {
    while (holdsResponse()) {
        const ssize_t sent = sendNow(gHeld.data() + gHeldPos, gHeld.size() - gHeldPos, nullptr, 0);
        if (sent < 0)
            return Send::Failed;
        if (sent == 0)
            return Send::More;
        gHeldPos += static_cast<size_t>(sent);
    }
    if (gReserve && !gHeld.empty())
        (void)gReserve(-static_cast<int64_t>(gHeld.size()));
    std::string().swap(gHeld);
    gHeldPos = 0;
    return Send::Done;
}

int64_t fwHttpConnection::sendDeadline() const {
    return fwRateDeadline(gHeldBeganMs, gLimits.responseTimeoutMs, gHeldPos,
                          gLimits.minResponseBytesPerSec);
}

bool fwHttpConnection::flushPending() const {
    // What is held goes first (a worker that must write on, e.g. before reading a body).
    if (holdsResponse()) {
        const bool sent = sendAll(gHeld.data() + gHeldPos, gHeld.size() - gHeldPos, nullptr, 0);
        if (gReserve)
            (void)gReserve(-static_cast<int64_t>(gHeld.size()));
        std::string().swap(gHeld);
        gHeldPos = 0;
        if (!sent) {
            gOut.clear();
            return false;
        }
    }
    if (gOut.empty())
        return true;
    const bool sent = sendAll(gOut.data(), gOut.size(), nullptr, 0);
    gOut.clear();
    return sent;
}

ssize_t fwHttpConnection::sendNow(const char* a, size_t aSize, const char* b, size_t bSize) const {
    iovec parts[2];
    size_t count = 0;
    if (aSize > 0)
        parts[count++] = {const_cast<char*>(a), aSize};
    if (bSize > 0)
        parts[count++] = {const_cast<char*>(b), bSize};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    size_t total = 0;
    while (message.msg_iovlen > 0) {
        const ssize_t n = ::sendmsg(gFd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0)
            return -1;
        auto sent = static_cast<size_t>(n);
        total += sent;
        while (message.msg_iovlen > 0 && sent >= message.msg_iov->iov_len) {
            sent -= message.msg_iov->iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0) {
            message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + sent;
            message.msg_iov->iov_len -= sent;
        }
    }
    return static_cast<ssize_t>(total);
}

bool fwHttpConnection::sendAll(const char* a, size_t aSize, const char* b, size_t bSize) const {
    const size_t total = aSize + bSize;
    for (size_t done = 0; done < total;) {
        const ssize_t n = done < aSize ? sendNow(a + done, aSize - done, b, bSize)
                                       : sendNow(b + (done - aSize), total - done, nullptr, 0);
        if (n < 0)
            return false;
        done += static_cast<size_t>(n);
        if (done < total && pollFor(gFd, POLLOUT, static_cast<int>(gWriteTimeoutSec * 1000)) <= 0)
            return false;
    }
    return true;
}

void fwHttpConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
    if (!gRemote.known) {
        addressOf(true, gFd, gRemote.ip, gRemote.port);
        gRemote.known = true;
    }
    ip = gRemote.ip;
    port = gRemote.port;
}

void fwHttpConnection::get_local_ip_and_port(std::string& ip, int& port) const {
    if (!gLocal.known) {
        addressOf(false, gFd, gLocal.ip, gLocal.port);
        gLocal.known = true;
    }
    ip = gLocal.ip;
    port = gLocal.port;
}

// ---- worker pool

// Keeps `ready` workers and starts another (up to `max`) whenever a job arrives while none is
// idle, so that a fast page never waits behind slow ones; a worker beyond `ready` ends after
// idleMs without a job. A job goes to the worker that became idle last: under a light load the
// same few workers take every job, and the others reach their idle time (handed round, every
// worker of a burst would get a job within it and none would end). A worker that ends joins
// the one that ended before it, so at most one ended thread (and its stack) waits to be
// joined.
class fwHttpStrictServer::Workers {
public:
    Workers(size_t ready, size_t max, int64_t idleMs, std::shared_ptr<commons::qvClock> clock)
        : gReady(ready < 1 ? 1 : ready),
          gMax(max < gReady ? gReady : max),
          gIdleMs(idleMs),
          gClock(std::move(clock)) {}
    ~Workers() { shutdown(); }

    void start() {
        commons::qvLockGuard guard(gLock);
        while (gThreads.size() < gReady)
            startLocked();
    }
    void run(std::function<void()> job) {
        commons::qvLockGuard guard(gLock);
        if (!gIdle.empty()) {
            Idle* last = gIdle.back();
            gIdle.pop_back();
            last->job = std::move(job);
            // Under the lock: the waiter's Idle lives on its stack and goes once it sees the job.
            last->wake.notify_one();
            return;
        }
        gJobs.push_back(std::move(job));
        if (gThreads.size() < gMax)
            startLocked();
    }
    // Runs the jobs still queued, then joins every worker.
    void shutdown() {
        std::vector<std::thread> threads;
        {
            commons::qvLockGuard guard(gLock);
            gShutdown = true;
            for (Idle* idle : gIdle)
                idle->wake.notify_one();
        }
        for (;;) {
            {
                commons::qvLockGuard guard(gLock);
                for (auto& [id, t] : gThreads)
                    threads.push_back(std::move(t));
                gThreads.clear();
                if (gEnded.joinable())
                    threads.push_back(std::move(gEnded));
            }
            if (threads.empty())
                return;
            for (auto& t : threads)
                t.join();
            threads.clear();
        }
    }
    size_t size() {
        commons::qvLockGuard guard(gLock);
        return gThreads.size();
    }
    size_t queued() {
        commons::qvLockGuard guard(gLock);
        return gJobs.size();
    }

private:
    // An idle worker, waiting for the job handed to it.
    struct Idle {
        std::condition_variable wake;
        std::function<void()> job;
    };

    void startLocked() QV_REQUIRES(gLock) {
        std::thread t([this] { work(); });
        const std::thread::id id = t.get_id();
        gThreads.emplace(id, std::move(t));
    }
    // The next job: a queued one, or one handed over while idle; none when this worker ends.
    std::function<void()> next() {
        commons::qvUniqueLock lock(gLock);
        for (;;) {
            if (!gJobs.empty()) {
                std::function<void()> job = std::move(gJobs.front());
                gJobs.pop_front();
                return job;
            }
            if (gShutdown)
                return nullptr;
            Idle self;
            gIdle.push_back(&self);
            const auto handed = [&]() QV_NO_THREAD_SAFETY_ANALYSIS {
                return self.job != nullptr || gShutdown;
            };
            bool woken = true;
            if (gThreads.size() > gReady)
                woken = gClock->waitFor(self.wake, lock.native(), gIdleMs, handed);
            else
                gClock->wait(self.wake, lock.native(), handed);
            if (self.job)
                return std::move(self.job);
            // Nobody handed it a job: it is still listed.
            gIdle.erase(std::find(gIdle.begin(), gIdle.end(), &self));
            if (woken || gThreads.size() <= gReady)
                continue;
            // Idle too long beyond the ready ones: this worker ends.
            std::thread previous = std::move(gEnded);
            auto ended = gThreads.extract(std::this_thread::get_id());
            gEnded = std::move(ended.mapped());
            lock.native().unlock();
            if (previous.joinable())
                previous.join();
            lock.native().lock();
            return nullptr;
        }
    }
    void work() {
        pthread_setname_np(pthread_self(), "fwHttpWorker");
        while (std::function<void()> job = next()) {
            try {
                job();
            } catch (...) {
                // A connection's failure must not end the worker (nor the process).
                qc::ierr("fwHttpServer: a connection ended with an exception",
                         std::current_exception());
            }
            bool idle;
            {
                commons::qvLockGuard guard(gLock);
                idle = gJobs.empty() && gIdle.size() + 1 >= gThreads.size();
            }
            // The last busy worker gives back what the burst left free.
            if (idle)
                fwGiveBackHeldMemory(fwHeldMemory::Idle);
        }
    }

    const size_t gReady;
    const size_t gMax;
    const int64_t gIdleMs;
    const std::shared_ptr<commons::qvClock> gClock;
    commons::qvMutex gLock;
    std::deque<std::function<void()>> gJobs QV_GUARDED_BY(gLock);
    // The idle workers, the one idle longest first.
    std::vector<Idle*> gIdle QV_GUARDED_BY(gLock);
    std::unordered_map<std::thread::id, std::thread> gThreads QV_GUARDED_BY(gLock);
    // The worker that ended last, joined by the next one to end or by shutdown.
    std::thread gEnded QV_GUARDED_BY(gLock);
    bool gShutdown QV_GUARDED_BY(gLock) = false;
};

// ---- head reader

struct fwHttpStrictServer::Link {
    Link(int socket, std::string address, const fwHttpConnectionLimits& limits,
         time_t readTimeoutSec, time_t writeTimeoutSec, size_t requests,
         fwHttpConnection::Reserve reserve, fwHttpConnection::BuildPlace place)
        : fd(socket),
          client(std::move(address)),
          conn(socket, limits, readTimeoutSec, writeTimeoutSec, std::move(reserve),
               std::move(place)),
          requestsLeft(requests) {}
    ~Link() {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    const int fd;
    const std::string client;
    fwHttpConnection conn;
    size_t requestsLeft;
    // No request has been served on it yet.
    bool fresh = true;
    // Once its held response is sent: closed (after reading what the client still sends).
    bool closeAfterWrite = false;
    bool drainAfterWrite = false;
    // The head reader's: what it waits for, when the wait ends, whether the head has begun, the
    // buffered bytes counted in its total, and the link's place in its list.
    enum class Phase { Head, Body, Write };
    Phase phase = Phase::Head;
    int64_t deadline = 0;
    bool begun = false;
    size_t counted = 0;
    std::list<std::unique_ptr<Link>>::iterator at;
};

// One thread and one epoll set for every served connection that waits for its client: a new
// one, a kept-alive one between requests, one whose head or body is still arriving, one whose
// client has not yet read all of its response. A connection whose request is whole (or can no
// longer be) goes to a worker; so does a body past kMaxReaderBodyBytes, having come at a sound
// rate. The reader alone touches its list and its connections; other threads hand links over
// through the inbox.
class fwHttpStrictServer::HeadReader {
public:
    explicit HeadReader(fwHttpStrictServer& server)
        : gServer(server),
          gLimits(server.gLimits),
          gEpoll(::epoll_create1(EPOLL_CLOEXEC)),
          gWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = nullptr;
        ::epoll_ctl(gEpoll, EPOLL_CTL_ADD, gWake, &e);
    }
    ~HeadReader() {
        stop();
        ::close(gEpoll);
        ::close(gWake);
    }
    void start() {
        gThread = std::thread([this] { run(); });
    }
    // Closes every waiting connection; later links are closed as they come.
    void stop() {
        {
            commons::qvLockGuard guard(gInboxLock);
            gStopping = true;
        }
        wake();
        if (gThread.joinable())
            gThread.join();
        std::vector<std::unique_ptr<Link>> left;
        {
            commons::qvLockGuard guard(gInboxLock);
            left.swap(gInbox);
        }
        for (auto& link : left)
            gServer.finish(std::move(link));
    }
    // Takes the link until its held response is sent and its next request is whole. Any
    // thread.
    void park(std::unique_ptr<Link> link) {
        bool taken = false;
        {
            commons::qvLockGuard guard(gInboxLock);
            if (!gStopping) {
                gInbox.push_back(std::move(link));
                taken = true;
            }
        }
        if (taken)
            wake();
        else
            gServer.finish(std::move(link));
    }
    [[nodiscard]] size_t size() const { return gCount.load(std::memory_order_relaxed); }
    [[nodiscard]] bool stopping() {
        commons::qvLockGuard guard(gInboxLock);
        return gStopping;
    }

private:
    void wake() {
        const uint64_t one = 1;
        (void)!::write(gWake, &one, sizeof one);
    }
    // The list, its byte count and its high-water mark are the reader thread's alone.
    void assertReaderThread() const { assert(gReaderThread == std::this_thread::get_id()); }
    void run() {
        gReaderThread = std::this_thread::get_id();
        pthread_setname_np(pthread_self(), "fwHttpHeads");
        epoll_event events[256];
        auto nextSweep = std::chrono::steady_clock::now();
        for (;;) {
            const int n = ::epoll_wait(gEpoll, events, 256, kSweepMs);
            try {
                bool woken = false;
                const int64_t now = gLimits.clock->steadyMillis();
                for (int i = 0; i < n; ++i) {
                    if (events[i].data.ptr == nullptr)
                        woken = true;
                    else
                        ready(static_cast<Link*>(events[i].data.ptr), now);
                }
                // After the events: adopting may close links that have events in this batch.
                if (woken) {
                    uint64_t count;
                    (void)!::read(gWake, &count, sizeof count);
                    if (adoptInbox(now))
                        break;
                }
                if (std::chrono::steady_clock::now() >= nextSweep) {
                    sweep(now);
                    nextSweep =
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSweepMs);
                }
            } catch (...) {
                // The reader must outlive one connection's failure.
                qc::ierr("fwHttpServer: the head reader failed", std::current_exception());
            }
        }
        while (!gParked.empty())
            gServer.finish(release(gParked.front().get()));
    }
    // True when the server stops.
    bool adoptInbox(int64_t now) {
        std::vector<std::unique_ptr<Link>> links;
        bool stopping;
        {
            commons::qvLockGuard guard(gInboxLock);
            links.swap(gInbox);
            stopping = gStopping;
        }
        for (auto& link : links) {
            if (stopping)
                gServer.finish(std::move(link));
            else
                adopt(std::move(link), now);
        }
        return stopping;
    }
    void adopt(std::unique_ptr<Link> link, int64_t now) {
        assertReaderThread();
        link->conn.releaseBuffers();
        const bool writing = link->conn.holdsResponse();
        link->phase = writing ? Link::Phase::Write : Link::Phase::Head;
        link->begun = writing || link->conn.buffered() > 0;
        link->deadline = writing ? link->conn.sendDeadline()
                                 : now + (link->fresh || link->begun ? gLimits.headTimeoutMs
                                                                     : gLimits.keepAliveIdleMs);
        epoll_event e{};
        e.events = writing ? EPOLLOUT : EPOLLIN;
        e.data.ptr = link.get();
        if (::epoll_ctl(gEpoll, EPOLL_CTL_ADD, link->fd, &e) != 0) {
            gServer.finish(std::move(link));
            return;
        }
        Link* raw = link.get();
        gParked.push_back(std::move(link));
        raw->at = std::prev(gParked.end());
        count(raw);
        gCount.fetch_add(1, std::memory_order_relaxed);
        // Over the bounds the longest waiting ones go first (the new one is the last).
        while (gParked.size() > std::max<size_t>(gLimits.maxWaitingConnections, 1))
            gServer.finish(release(gParked.front().get()));
        boundBytes();
    }
    void boundBytes() {
        while (gParkedBytes > kMaxWaitingBytes && gParked.size() > 1)
            gServer.finish(release(gParked.front().get()));
    }
    void ready(Link* link, int64_t now) {
        assertReaderThread();
        if (link->phase == Link::Phase::Write) {
            written(link, now);
            return;
        }
        const bool open = link->conn.receive();
        count(link);
        if (!link->begun && link->conn.buffered() > 0) {
            link->begun = true;
            if (!link->fresh)
                link->deadline = now + gLimits.headTimeoutMs;
        }
        const bool whole = link->phase == Link::Phase::Body ||
                           link->conn.scanHead() != fwHttpConnection::Scan::Partial;
        if (!whole) {
            if (!open)
                gServer.finish(release(link));
            else
                boundBytes();
            return;
        }
        // A body within the reader's room is read here, as heads are; a large one goes to a
        // worker once that much has come in time.
        if (open && link->conn.awaitBody(now) == fwHttpConnection::BodyWait::Arriving &&
            link->conn.bodyBytesHeld() < kMaxReaderBodyBytes) {
            link->phase = Link::Phase::Body;
            link->deadline = link->conn.bodyDeadline();
            boundBytes();
            return;
        }
        toWorker(link);
    }
    // The client read more of the held response.
    void written(Link* link, int64_t now) {
        switch (link->conn.sendHeld()) {
            case fwHttpConnection::Send::More:
                link->deadline = link->conn.sendDeadline();
                return;
            case fwHttpConnection::Send::Failed:
                gServer.finish(release(link));
                return;
            case fwHttpConnection::Send::Done:
                break;
        }
        if (link->closeAfterWrite) {
            if (!link->drainAfterWrite) {
                gServer.finish(release(link));
                return;
            }
            Link* owned = release(link).release();
            gServer.gWorkers->run([server = &gServer, owned] {
                std::unique_ptr<Link> drained(owned);
                drained->conn.drainBeforeClose();
                server->finish(std::move(drained));
            });
            return;
        }
        // A request sent behind the response goes to a worker; otherwise the next head is
        // waited for.
        if (link->conn.scanHead() != fwHttpConnection::Scan::Partial) {
            toWorker(link);
            return;
        }
        link->phase = Link::Phase::Head;
        link->begun = link->conn.buffered() > 0;
        link->deadline = now + (link->begun ? gLimits.headTimeoutMs : gLimits.keepAliveIdleMs);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = link;
        if (::epoll_ctl(gEpoll, EPOLL_CTL_MOD, link->fd, &e) != 0)
            gServer.finish(release(link));
    }
    void toWorker(Link* link) {
        Link* whole = release(link).release();
        gServer.gWorkers->run(
            [server = &gServer, whole] { server->serve(std::unique_ptr<Link>(whole)); });
    }
    // Closes what waited too long, and kept-alive idle connections of clients whose further
    // connections wait for their share.
    void sweep(int64_t now) {
        assertReaderThread();
        const bool othersWait = gServer.gWaitingTotal.load(std::memory_order_relaxed) > 0;
        for (auto it = gParked.begin(); it != gParked.end();) {
            Link* link = (it++)->get();
            if (now >= link->deadline ||
                (othersWait && !link->fresh && !link->begun && gServer.hasWaiting(link->client)))
                gServer.finish(release(link));
        }
        // Thousands of connections gone (an attack ended) leave their room in the allocator.
        gMostWaiting = std::max(gMostWaiting, gParked.size());
        if (gMostWaiting >= kTrimAfterWaiting && gParked.size() * 4 < gMostWaiting) {
            fwGiveBackFreeMemory();
            gMostWaiting = gParked.size();
        }
    }
    void count(Link* link) {
        assertReaderThread();
        gParkedBytes += link->conn.buffered();
        gParkedBytes -= link->counted;
        link->counted = link->conn.buffered();
    }
    std::unique_ptr<Link> release(Link* link) {
        assertReaderThread();
        ::epoll_ctl(gEpoll, EPOLL_CTL_DEL, link->fd, nullptr);
        gParkedBytes -= link->counted;
        link->counted = 0;
        std::unique_ptr<Link> owned = std::move(*link->at);
        gParked.erase(link->at);
        gCount.fetch_sub(1, std::memory_order_relaxed);
        return owned;
    }

    // How often deadlines are looked at.
    static constexpr int kSweepMs = 100;
    // The bytes of all heads and bodies still arriving: 64 KiB each for a full list would be
    // gigabytes.
    static constexpr size_t kMaxWaitingBytes = 64u << 20;
    // A body beyond this goes on arriving on a worker (its rate held by its deadline); within
    // it, a default-sized body never costs a worker while it trickles in.
    static constexpr size_t kMaxReaderBodyBytes = 1u << 20;
    static constexpr size_t kTrimAfterWaiting = 1024;

    fwHttpStrictServer& gServer;
    const fwHttpConnectionLimits& gLimits;
    const int gEpoll;
    const int gWake;
    commons::qvMutex gInboxLock;
    std::vector<std::unique_ptr<Link>> gInbox QV_GUARDED_BY(gInboxLock);
    bool gStopping QV_GUARDED_BY(gInboxLock) = false;
    // The reader thread's alone (see assertReaderThread): the waiting links, longest waiting
    // first.
    std::thread::id gReaderThread;
    std::list<std::unique_ptr<Link>> gParked;
    size_t gParkedBytes = 0;
    // The most links waiting since memory was last given back.
    size_t gMostWaiting = 0;
    std::atomic<size_t> gCount{0};
    std::thread gThread;
};

// cpp-httplib's queue for accepted sockets: each is handed over on the accepting thread
// itself (admission and parking take no wait), so that accepting costs no worker.
class fwHttpStrictServer::AcceptQueue : public httplib::TaskQueue {
public:
    explicit AcceptQueue(fwHttpStrictServer& server) : gServer(server) { gServer.startServing(); }
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { gServer.stopServing(); }

private:
    fwHttpStrictServer& gServer;
};

// ---- server

fwHttpStrictServer::fwHttpStrictServer(fwHttpConnectionLimits limits)
    : gLimits(std::move(limits)),
      gWorkers(std::make_unique<Workers>(gLimits.workers, gLimits.maxWorkers, gLimits.workerIdleMs,
                                         gLimits.clock)),
      gHeads(std::make_unique<HeadReader>(*this)) {
    new_task_queue = [this] { return new AcceptQueue(*this); };
}

fwHttpStrictServer::~fwHttpStrictServer() {
    stopServing();
    commons::qvLockGuard guard(gClientsLock);
    for (auto& [address, client] : gClients) {
        for (int fd : client.waiting)
            ::close(fd);
    }
}

void fwHttpStrictServer::startServing() {
    gWorkers->start();
    gHeads->start();
}

void fwHttpStrictServer::stopServing() {
    // The reader first: no job is handed to the workers after it.
    gHeads->stop();
    gWorkers->shutdown();
}

size_t fwHttpStrictServer::workerCount() const {
    return gWorkers->size();
}

size_t fwHttpStrictServer::waitingCount() const {
    return gHeads->size();
}

size_t fwHttpStrictServer::queuedCount() const {
    return gWorkers->queued();
}

void fwHttpStrictServer::widenBacklog() {
    const int fd = svr_sock_.load();
    if (fd != INVALID_SOCKET)
        ::listen(fd, SOMAXCONN);
}

fwHttpStrictServer::Admission fwHttpStrictServer::admit(const std::string& client, int fd) {
    commons::qvLockGuard guard(gClientsLock);
    Client& c = gClients[client];
    if (c.served < gLimits.maxConnectionsPerClient) {
        ++c.served;
        return Admission::Served;
    }
    if (c.waiting.size() < gLimits.maxConnectionsPerClient * kWaitingPerServed) {
        c.waiting.push_back(fd);
        gWaitingTotal.fetch_add(1, std::memory_order_relaxed);
        return Admission::Waiting;
    }
    return Admission::Refused;
}

int fwHttpStrictServer::nextWaiting(const std::string& client) {
    commons::qvLockGuard guard(gClientsLock);
    auto it = gClients.find(client);
    if (it == gClients.end())
        return INVALID_SOCKET;
    if (!it->second.waiting.empty()) {
        const int fd = it->second.waiting.front();
        it->second.waiting.pop_front();
        gWaitingTotal.fetch_sub(1, std::memory_order_relaxed);
        return fd;
    }
    if (--it->second.served == 0)
        gClients.erase(it);
    return INVALID_SOCKET;
}

bool fwHttpStrictServer::hasWaiting(const std::string& client) {
    commons::qvLockGuard guard(gClientsLock);
    auto it = gClients.find(client);
    return it != gClients.end() && !it->second.waiting.empty();
}

std::unique_ptr<fwHttpStrictServer::Link> fwHttpStrictServer::linkFor(int fd, std::string client) {
    auto reserve = [this, client](int64_t bytes) { return reserveHeld(client, bytes); };
    auto place = [this, client](const fwHttpConnection& conn, bool take) {
        if (take)
            return takeBuildPlace(client, conn);
        giveBuildPlace(client);
        return true;
    };
    return std::make_unique<Link>(fd, std::move(client), gLimits, read_timeout_sec_,
                                  write_timeout_sec_, keep_alive_max_count_, std::move(reserve),
                                  std::move(place));
}

bool fwHttpStrictServer::takeBuildPlace(const std::string& client, const fwHttpConnection& conn) {
    // Whether the client is still there is looked at between waits, off the lock.
    constexpr int64_t kLookEveryMs = 100;
    const int64_t until = gLimits.clock->steadyMillis() + gLimits.responseTimeoutMs;
    if (conn.peerGone())
        return false;
    for (;;) {
        {
            commons::qvUniqueLock lock(gClientsLock);
            const auto free = [&]() QV_NO_THREAD_SAFETY_ANALYSIS {
                auto it = gClients.find(client);
                return gBuilds < gLimits.maxLargeResponseBuilds &&
                       (it == gClients.end() ||
                        it->second.builds < gLimits.maxLargeResponseBuildsPerClient);
            };
            const int64_t left = until - gLimits.clock->steadyMillis();
            if (!free() && left > 0) {
                ++gBuildsWaiting;
                (void)gLimits.clock->waitFor(gBuildFreed, lock.native(),
                                             std::min(left, kLookEveryMs), free);
                --gBuildsWaiting;
            }
            if (free()) {
                ++gBuilds;
                auto it = gClients.find(client);
                if (it != gClients.end())
                    ++it->second.builds;
                return true;
            }
            if (gLimits.clock->steadyMillis() >= until)
                return false;
        }
        if (conn.peerGone())
            return false;
    }
}

void fwHttpStrictServer::giveBuildPlace(const std::string& client) {
    {
        commons::qvLockGuard guard(gClientsLock);
        --gBuilds;
        auto it = gClients.find(client);
        if (it != gClients.end() && it->second.builds > 0)
            --it->second.builds;
    }
    gBuildFreed.notify_all();
}

size_t fwHttpStrictServer::buildsWaitingCount() {
    commons::qvLockGuard guard(gClientsLock);
    return gBuildsWaiting;
}

bool fwHttpStrictServer::reserveHeld(const std::string& client, int64_t bytes) {
    commons::qvLockGuard guard(gClientsLock);
    auto it = gClients.find(client);
    int64_t* mine = it == gClients.end() ? nullptr : &it->second.heldBytes;
    if (bytes > 0 &&
        ((mine && *mine + bytes > static_cast<int64_t>(gLimits.maxHeldResponseBytesPerClient)) ||
         gHeldBytes + bytes > static_cast<int64_t>(gLimits.maxHeldResponseBytes)))
        return false;
    if (mine)
        *mine += bytes;
    gHeldBytes += bytes;
    return true;
}

size_t fwHttpStrictServer::heldResponseBytes() {
    commons::qvLockGuard guard(gClientsLock);
    return static_cast<size_t>(gHeldBytes);
}

bool fwHttpStrictServer::process_and_close_socket(socket_t sock) {
    std::string client;
    int clientPort = 0;
    addressOf(true, sock, client, clientPort);
    const Admission admission = admit(client, sock);
    if (admission == Admission::Waiting)
        return true;
    if (admission == Admission::Refused) {
        // Answered without waiting for anything, so that a burst of this client's connections
        // holds no thread. What it has sent so far is read, so that closing does not reset the
        // connection before the answer is read.
        fwHttpConnection conn(sock, gLimits, read_timeout_sec_, write_timeout_sec_);
        conn.refuse(fwHttpConnection::kTooManyConnections);
        char scratch[kReadChunk];
        while (::recv(sock, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
        }
        ::close(sock);
        return false;
    }
    gHeads->park(linkFor(sock, std::move(client)));
    return true;
}

void fwHttpStrictServer::finish(std::unique_ptr<Link> link) {
    const std::string client = link->client;
    link.reset();
    // The client's next waiting socket takes the place in its share; while stopping, each is
    // closed in turn.
    for (int fd = nextWaiting(client); fd != INVALID_SOCKET; fd = nextWaiting(client)) {
        if (!gHeads->stopping()) {
            gHeads->park(linkFor(fd, client));
            return;
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

bool fwHttpStrictServer::awaitNextHead(fwHttpConnection& conn) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(kNextHeadWaitUs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        const timespec wait{0, static_cast<long>(left) * 1000};
        pollfd p{conn.socket(), POLLIN, 0};
        if (::ppoll(&p, 1, &wait, nullptr) <= 0 || !conn.receive())
            return false;
        if (conn.scanHead() != fwHttpConnection::Scan::Partial)
            return true;
    }
}

void fwHttpStrictServer::serve(std::unique_ptr<Link> link) {
    struct Current {
        ~Current() { tCurrent = nullptr; }
    } current;
    fwHttpConnection& conn = link->conn;
    for (;;) {
        if (conn.takeHead() == fwHttpConnection::Head::Refused) {
            conn.drainBeforeClose();
            break;
        }
        // No page is built for a client that is gone (its request waited behind others).
        if (conn.peerGone())
            break;
        bool connectionClosed = false;
        tCurrent = &conn;
        bool served = false;
        try {
            served = process_request(conn, link->requestsLeft == 1, connectionClosed, nullptr);
        } catch (...) {
            finish(std::move(link));
            throw;
        }
        tCurrent = nullptr;
        link->fresh = false;
        --link->requestsLeft;
        if (!conn.flush() || !served)
            break;
        const bool last = connectionClosed || link->requestsLeft == 0;
        const bool drain = !last && conn.mustClose();
        // A response the client has not read yet is sent by the head reader.
        if (conn.holdsResponse()) {
            link->closeAfterWrite = last || drain;
            link->drainAfterWrite = drain;
            if (!link->closeAfterWrite)
                conn.beginRequest();
            gHeads->park(std::move(link));
            return;
        }
        if (last)
            break;
        if (drain) {
            conn.drainBeforeClose();
            break;
        }
        conn.beginRequest();
        // A request sent behind this one is served at once, and so is one that follows within
        // a moment (a client waiting for each answer sends its next request right after it);
        // otherwise the reader waits for it.
        if (conn.scanHead() == fwHttpConnection::Scan::Partial && !conn.ended() &&
            !awaitNextHead(conn)) {
            if (conn.ended())
                break;
            gHeads->park(std::move(link));
            return;
        }
        if (conn.scanHead() == fwHttpConnection::Scan::Partial)
            break;
    }
    finish(std::move(link));
}

}  // namespace qorvel::fw::httpcontainer
