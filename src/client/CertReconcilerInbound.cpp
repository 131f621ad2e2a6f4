/*
 * Passes an inbound packet straight to the receiver when it loads at once, and otherwise parks it
 * in gMap under the certificate id it names. A new entry triggers one request to the server. The
 * answer takes the whole entry out of the map, and its packets are then loaded again and replayed,
 * or dropped when the answer brings no usable certificate. Meanwhile the cleaning thread removes
 * entries that have waited too long. Shutdown raises a flag and wakes that thread, and is complete
 * once gIsDown is set and the wrapped connection reports the same.
 */
#include "client/CertReconcilerInbound.h"

#include <stdexcept>

#include "client/PktDeliveryReport.h"
#include "client/PktMessage.h"
#include "client/ReconcilerLoop.h"
#include "client/VelmorJClientComn.h"
#include "ostrel/DecodeException.h"

namespace norvane::client {

namespace {

// Joins several lambdas into one callable, so that std::visit picks the one matching the packet
// type held in the variant.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

const log2::LogBind& CertReconcilerInboundWaitEntry::gLog() {
    return log2::boundLog<"CertReconcilerInboundWaitEntry">();
}

CertReconcilerInboundWaitEntry::CertReconcilerInboundWaitEntry(ReconcilerClock clock)
    : clock_(std::move(clock)), gLastAccessedTimeMS(clock_->steadyMillis()) {}

void CertReconcilerInboundWaitEntry::addMessage(std::shared_ptr<PktMessage> m) {
    gMessageList.emplace_back(std::move(m));
    markAsFresh();
}

void CertReconcilerInboundWaitEntry::addDeliveryReport(std::shared_ptr<PktDeliveryReport> r) {
    gMessageList.emplace_back(std::move(r));
    markAsFresh();
}

// The age counts from the last packet added, and the limit itself is still valid: with a lifetime
// of 1000, an entry refreshed at 5000 is kept at 6000 and expired at 6001.
bool CertReconcilerInboundWaitEntry::isExpired() const {
    return clock_->steadyMillis() - gLastAccessedTimeMS >
           VelmorJClientComn::CertReconcilerInbound_EntryLifetimeMS.load();
}

const log2::LogBind& CertReconcilerInbound::gLog() {
    return log2::boundLog<"CertReconcilerInbound">();
}

CertReconcilerInbound::CertReconcilerInbound(std::shared_ptr<iConnection> conn,
                                             std::shared_ptr<DataProvider> dp,
                                             ReconcilerClock clock)
    : CertReconcilerPassThrough(std::move(conn), std::move(dp),
                                std::make_shared<VelmorCallbacks::Empty>()),
      clock_(clock ? std::move(clock) : qorvel::commons::qvClock::system()) {
    // The thread uses the lock, the condition variable, the flags and the map, so it may start
    // only when these exist. Starting it in the constructor body ensures that.
    thread_ = std::thread([this] {
        qorvel::commons::setCurrentThreadName(name_);
        run();
    });
}

CertReconcilerInbound::~CertReconcilerInbound() {
    {
        // The flag is changed under the lock the loop waits with, so the wake-up cannot fall
        // between the loop's test of the flag and its wait.
        qorvel::commons::qvLockGuard lk(lock_);
        gHaveToShutdown = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        // If the last reference is released on the cleaning thread itself, joining would mean
        // waiting for itself, so the thread is detached instead.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

// The first load is tried without a data provider. Success goes directly to the receiver, a false
// result sends the packet to hold under its sender's id, and a packet that cannot be decoded is
// logged and dropped.
void CertReconcilerInbound::onMessage(const std::shared_ptr<PktMessage>& message) {
    if (!message)
        return;
    try {
        if (message->load(nullptr)) {
            receiver()->onMessage(message);
            return;
        }
    } catch (const ostrel::DecodeException& e) {
        gLog().e("Error decoding packet", e);
        return;
    }
    const auto id = message->getFromId();
    if (!id)
        throw std::logic_error("Unable to find fromid in packet - has load been called on it?");
    hold(*id, message);
}

void CertReconcilerInbound::onDelivery(const std::shared_ptr<PktDeliveryReport>& report) {
    if (!report)
        return;
    try {
        if (report->load(nullptr)) {
            receiver()->onDelivery(report);
            return;
        }
    } catch (const ostrel::DecodeException& e) {
        gLog().e("Error decoding packet", e);
        return;
    }
    const auto id = report->getSigId();
    if (!id)
        throw std::logic_error(
            "Unable to find sigid in delivery report - has load been called on it?");
    hold(*id, report);
}

// The packet is stored before the request goes out, so even an immediate answer finds it. Creating
// the entry and adding the packet share one locked section; otherwise an answer or the cleaner
// could remove the entry in between. Three packets for one id that arrive before the answer give
// one entry, three held packets and one fetch.
void CertReconcilerInbound::hold(const crng::SubCertId& id, Entry::Packet packet) {
    bool isNew = false;
    {
        qorvel::commons::qvLockGuard lk(lock_);
        auto& slot = gMap[id.toString()];
        if (!slot) {
            slot = std::make_unique<Entry>(clock_);
            isNew = true;
        }
        std::visit(
            Overloaded{[&](std::shared_ptr<PktMessage>& m) { slot->addMessage(std::move(m)); },
                       [&](std::shared_ptr<PktDeliveryReport>& r) {
                           slot->addDeliveryReport(std::move(r));
                       }},
            packet);
    }
    // One request per entry; later packets that need the same certificate join it.
    if (isNew)
        gConn->fetchCertForSubid(id);
}

// Held packets are replayed before the receiver is told of the certificate.
void CertReconcilerInbound::onCertificateRsponse(const crng::SubCertId& id,
                                                 const std::vector<uint8_t>& cert,
                                                 const std::optional<std::string>& phoneNum) {
    handleCertificateResponse_SuccessOrFailure(true, id, cert, 0, std::string());
    receiver()->onCertificateRsponse(id, cert, phoneNum);
}

void CertReconcilerInbound::onCertificateResponseError(const std::optional<std::string>& phoneNum,
                                                       int32_t code, const std::string& message) {
    // An error answer names no certificate id: no held packets can be matched; they expire.
    gLog().w("Got a null subcertid in onCertificateRsponse. Ignoring");
    receiver()->onCertificateResponseError(phoneNum, code, message);
}

void CertReconcilerInbound::handleCertificateResponse_SuccessOrFailure(
    bool success, const std::optional<crng::SubCertId>& id,
    const std::optional<std::vector<uint8_t>>& cert, int32_t code, const std::string& message) {
    if (!id) {
        gLog().w("Got a null subcertid in onCertificateRsponse. Ignoring");
        return;
    }
    // Moving the entry out under the lock makes this call its sole owner, so the replay can run
    // unlocked. A second answer for the same id finds nothing and returns, while a packet arriving
    // from now on opens a new entry with a new request. On the early returns below, the held
    // packets are destroyed together with the entry.
    std::unique_ptr<Entry> entry;
    {
        qorvel::commons::qvLockGuard lk(lock_);
        auto it = gMap.find(id->toString());
        if (it == gMap.end())
            return;
        entry = std::move(it->second);
        gMap.erase(it);
    }
    if (!success) {
        gLog().w("Received a failure response from server for subcertid " + id->toString() +
                 " with error code " + std::to_string(code) + " (" + message + ")." +
                 " Dropping all inbound messages and dlrs from this subscriber.");
        return;
    }
    if (!cert || cert->empty()) {
        gLog().w("Received a null cert from server for subcertid " + id->toString() + "." +
                 " Dropping all inbound messages and dlrs from this subscriber.");
        return;
    }
    // A certificate without a valid certifier signature yields no key, and nothing held is
    // replayed on the strength of it.
    if (!certifiedKey(*cert)) {
        gLog().w(
            "Received a cert for subcertid " + id->toString() +
            " that the certifier did not sign. Dropping all inbound messages and dlrs from this"
            " subscriber.");
        return;
    }
    processAllWaitingPackets(*entry);
}

// Loads the packets again in arrival order, this time with the data provider. A packet that still
// does not load is logged and skipped, and the try block sits inside the loop so that an exception
// costs only the packet that raised it.
void CertReconcilerInbound::processAllWaitingPackets(const Entry& entry) {
    DataProvider* dp = dataProvider.get();
    for (const auto& packet : entry.getMessageList()) {
        try {
            std::visit(
                Overloaded{[&](const std::shared_ptr<PktMessage>& m) {
                               if (m->load(dp))
                                   receiver()->onMessage(m);
                               else
                                   gLog().e(
                                       "PktMessage.load fails even after certdata is received. "
                                       "Dropping packet " +
                                       m->getConcatId());
                           },
                           [&](const std::shared_ptr<PktDeliveryReport>& r) {
                               if (r->load(dp))
                                   receiver()->onDelivery(r);
                               else
                                   gLog().e(
                                       "PktDeliveryReport.load fails even after certdata is "
                                       "received. Dropping packet " +
                                       r->getConcatId());
                           }},
                packet);
        } catch (const ostrel::DecodeException& e) {
            gLog().e("Error decoding packet", e);
        } catch (const std::exception& e) {
            // One bad packet does not stop the replay of the others.
            gLog().e("Error replaying packet", e);
        }
    }
}

// An expired entry takes its packets with it, and the receiver is not told. The next packet for
// that id starts over with a new entry and a new request.
void CertReconcilerInbound::doCleaning() {
    qorvel::commons::qvLockGuard lk(lock_);
    for (auto it = gMap.begin(); it != gMap.end();) {
        if (it->second->isExpired())
            it = gMap.erase(it);
        else
            ++it;
    }
}

void CertReconcilerInbound::run() {
    runReconcilerLoop(gLog(), gHaveToShutdown,
                      [this] {
                          doCleaning();
                          ++passes_;
                      },
                      {*clock_,
                       lock_,
                       wake_,
                       VelmorJClientComn::CertReconcilerInbound_CleanerRunsEveryMS,
                       {},
                       {}});
    // Set only after the loop has returned, so hasShutdown keeps reporting this object until its
    // thread has finished cleaning for good.
    gIsDown = true;
}

// Returns without waiting for the thread; the caller learns of the end through hasShutdown. The
// join is left to the destructor.
void CertReconcilerInbound::shutdownAsync() {
    {
        qorvel::commons::qvLockGuard lk(lock_);
        gHaveToShutdown = true;
    }
    wake_.notify_all();
    gConn->shutdownAsync();
}

void CertReconcilerInbound::hasShutdown(ShutdownInfo& info) {
    if (!gIsDown)
        info.addNotShutdown("CertReconcilerInbound has not shutdown");
    gConn->hasShutdown(info);
}

size_t CertReconcilerInbound::getWaitingEntryCount() {
    qorvel::commons::qvLockGuard lk(lock_);
    return gMap.size();
}

}  // namespace norvane::client
