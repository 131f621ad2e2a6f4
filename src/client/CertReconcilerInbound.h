#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "client/CertReconcilerPassThrough.h"
#include "commons/qvThreadSafety.h"
#include "log2/Log.h"

namespace norvane::client {

class PktDeliveryReport;
class PktMessage;

// Held packets that need one certificate, in arrival order.
class CertReconcilerInboundWaitEntry {
public:
    using Packet = std::variant<std::shared_ptr<PktMessage>, std::shared_ptr<PktDeliveryReport>>;

    static const log2::LogBind& gLog();

    explicit CertReconcilerInboundWaitEntry(ReconcilerClock clock);

    void addMessage(std::shared_ptr<PktMessage> m);
    void addDeliveryReport(std::shared_ptr<PktDeliveryReport> r);
    const std::vector<Packet>& getMessageList() const { return gMessageList; }
    // More than the entry lifetime has passed since the last packet was added.
    bool isExpired() const;

private:
    void markAsFresh() { gLastAccessedTimeMS = clock_->steadyMillis(); }

    const ReconcilerClock clock_;
    std::vector<Packet> gMessageList;
    std::atomic<int64_t> gLastAccessedTimeMS;
};

// Holds inbound messages and delivery reports whose signer's certificate is not yet in the
// identity store, asks the server for it by certificate id and replays the held packets once it
// has arrived. Stands in for the wrapped connection and passes its events on to the
// application. Its thread drops entries nobody has asked about for too long.
//
// Requests to the server and callbacks to the application are made outside the lock.
class CertReconcilerInbound : public CertReconcilerPassThrough<VelmorCallbacks> {
public:
    static const log2::LogBind& gLog();
    static constexpr const char* kThreadName = "Th_CertReconcilerInbound";

    // Starts the cleaning thread. clock measures the entries' age; empty: the steady clock.
    CertReconcilerInbound(std::shared_ptr<iConnection> conn, std::shared_ptr<DataProvider> dp,
                          ReconcilerClock clock = {});
    ~CertReconcilerInbound() override;
    CertReconcilerInbound(const CertReconcilerInbound&) = delete;
    CertReconcilerInbound& operator=(const CertReconcilerInbound&) = delete;

    void onMessage(const std::shared_ptr<PktMessage>& message) override;
    void onDelivery(const std::shared_ptr<PktDeliveryReport>& report) override;
    void onCertificateRsponse(const crng::SubCertId& id, const std::vector<uint8_t>& cert,
                              const std::optional<std::string>& phoneNum) override;
    void onCertificateResponseError(const std::optional<std::string>& phoneNum, int32_t code,
                                    const std::string& message) override;
    void shutdownAsync() override;
    void hasShutdown(ShutdownInfo& info) override;

    const std::string& getName() const { return name_; }
    bool isDown() const { return gIsDown; }
    // Certificates that held packets are waiting for.
    size_t getWaitingEntryCount();
    // Cleaning passes completed by the thread.
    int64_t getCleaningPasses() const { return passes_; }

private:
    using Entry = CertReconcilerInboundWaitEntry;

    void run();
    void doCleaning();
    void hold(const crng::SubCertId& id, Entry::Packet packet);
    void handleCertificateResponse_SuccessOrFailure(bool success,
                                                    const std::optional<crng::SubCertId>& id,
                                                    const std::optional<std::vector<uint8_t>>& cert,
                                                    int32_t code, const std::string& message);
    void processAllWaitingPackets(const Entry& entry);

    const ReconcilerClock clock_;
    const std::string name_ = kThreadName;
    std::atomic<bool> gHaveToShutdown{false};
    std::atomic<bool> gIsDown{false};
    std::atomic<int64_t> passes_{0};
    qorvel::commons::qvMutex lock_;
    std::condition_variable wake_;
    std::map<std::string, std::unique_ptr<Entry>> gMap QV_GUARDED_BY(lock_);
    std::thread thread_;
};

}  // namespace norvane::client
