// Feeds arbitrary bytes to the inbound packet factory as one received frame. A store with two
// certified identities lets message and delivery-report frames reach verification and
// decryption. Every failure must be an exception; nothing may crash or read out of bounds.
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "client/DataProvider.h"
#include "client/VelmorPacket.h"
#include "crng/Crng25519.h"
#include "crng/SubCertId.h"
#include "crng/SubOnlyId.h"
#include "log2/Log.h"

namespace {

using norvane::crng::Crng25519;
using norvane::crng::SubCertId;
using Key = Crng25519::Key;
using Bytes = std::vector<uint8_t>;

class FuzzStore : public norvane::client::DataProvider {
public:
    bool certExists(const SubCertId& id) override { return certs.count(id.raw) == 1; }
    bool certExists(const std::string&) override { return false; }
    void clearPhoneNumber(const std::string&) override {}
    void configDelete(const std::string&) override {}
    bool configExists(const std::string&) override { return false; }
    std::optional<std::string> configLoad(const std::string&) override { return std::nullopt; }
    void configSave(const std::string&, const std::string&) override {}
    int64_t counter() override { return 1; }
    void msgSave(const SubCertId&, const SubCertId&, int64_t, const Bytes&) override {}
    std::optional<Bytes> rawCertLoad(const SubCertId& id) override {
        auto it = certs.find(id.raw);
        return it == certs.end() ? std::nullopt : std::optional<Bytes>(it->second);
    }
    std::optional<Bytes> rawCertLoad(const std::string&) override { return std::nullopt; }
    void rawCertSave(const SubCertId& id, const Bytes& cert) override { certs[id.raw] = cert; }
    void rawCertSave(const SubCertId& id, const Bytes& cert,
                     const std::optional<std::string>&) override {
        certs[id.raw] = cert;
    }
    std::map<int64_t, Bytes> certs;
};

// Sender 5-1234-2 (public record) and recipient 5-987-1 (record with its private part), certified
// by a fixed test certifier; the same seeds make the message and report frames of the corpus.
FuzzStore& store() {
    static FuzzStore* s = [] {
        norvane::log2::Log::setDisplayPriority(norvane::log2::Log::ASSERT);
        auto certifier = Key::fromRawPrivate(Bytes(64, 0xC5));
        Crng25519::setMaster(certifier);
        auto* st = new FuzzStore();
        auto add = [&](uint8_t fill, int64_t subscriber, int32_t certNumber, bool withPrivate) {
            auto raw = Key::fromRawPrivate(Bytes(64, fill));
            Bytes rec = certifier->certify(norvane::crng::SubOnlyId(5, subscriber),
                                           raw->exportRawPubKey(), std::nullopt, certNumber);
            Key key(rec);
            if (withPrivate) {
                key.loadPrivate(raw->exportRawPrivate());
                rec = key.exportCert();
            }
            st->rawCertSave(SubCertId(key.getSubId()), rec);
        };
        add(0x11, 1234, 2, false);
        add(0x22, 987, 1, true);
        return st;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStore& s = store();
    try {
        auto packet = norvane::client::VelmorPacket::fromBytes_VelmorPacket(
            &s, std::span<const uint8_t>(data, size));
        if (packet) {
            (void)packet->toString();
            try {
                (void)packet->toBytes();
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}
