#pragma once

// Helpers of the packet tests: hex text, an in-memory store and a small family of certified keys.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/DataProvider.h"
#include "crng/Crng25519.h"
#include "crng/SubCertId.h"
#include "crng/SubOnlyId.h"
#include "utils/BYTES.h"

namespace norvane::client::testsupport {

inline std::string hex(const std::vector<uint8_t>& b) {
    return utils::BYTES::hex_encode(b);
}

// Throws std::bad_optional_access on text that is not hex.
inline std::vector<uint8_t> unhex(const std::string& s) {
    return utils::BYTES::from_hex(s).value();
}

// Certificates and configuration in memory.
class MemoryStore : public DataProvider {
public:
    bool certExists(const crng::SubCertId& id) override { return certs.count(id.raw) == 1; }
    bool certExists(const std::string&) override { return false; }
    void clearPhoneNumber(const std::string&) override {}
    void configDelete(const std::string& key) override { config.erase(key); }
    bool configExists(const std::string& key) override { return config.count(key) == 1; }
    std::optional<std::string> configLoad(const std::string& key) override {
        auto it = config.find(key);
        return it == config.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void configSave(const std::string& key, const std::string& value) override {
        config[key] = value;
    }
    int64_t counter() override { return ++count; }
    void msgSave(const crng::SubCertId&, const crng::SubCertId&, int64_t,
                 const std::vector<uint8_t>&) override {}
    std::optional<std::vector<uint8_t>> rawCertLoad(const crng::SubCertId& id) override {
        auto it = certs.find(id.raw);
        return it == certs.end() ? std::nullopt : std::optional<std::vector<uint8_t>>(it->second);
    }
    std::optional<std::vector<uint8_t>> rawCertLoad(const std::string&) override {
        return std::nullopt;
    }
    void rawCertSave(const crng::SubCertId& id, const std::vector<uint8_t>& cert) override {
        certs[id.raw] = cert;
    }
    void rawCertSave(const crng::SubCertId& id, const std::vector<uint8_t>& cert,
                     const std::optional<std::string>&) override {
        certs[id.raw] = cert;
    }

    std::map<int64_t, std::vector<uint8_t>> certs;
    std::map<std::string, std::string> config;
    int64_t count = 0;
};

using Key = crng::Crng25519::Key;

inline std::vector<uint8_t> seed(uint8_t fill) {
    return std::vector<uint8_t>(64, fill);
}

// A test certifier: installed as the process's certifier key for the test's lifetime.
class Certifier {
public:
    explicit Certifier(uint8_t fill = 0xC5) : key(Key::fromRawPrivate(seed(fill))) {
        crng::Crng25519::setMaster(key);
    }
    ~Certifier() { crng::Crng25519::setMaster(nullptr); }

    // An identity: its public record (type 4), the record with its private part (type 3) and the
    // key with its private part.
    struct Identity {
        int64_t subId;
        std::vector<uint8_t> publicRecord;
        std::vector<uint8_t> privateRecord;
        std::shared_ptr<Key> key;
    };

    // info: the certified information (a CertInfo's bytes), none when absent.
    Identity issue(uint8_t fill, int64_t subscriber, int32_t certNumber,
                   const std::optional<std::vector<uint8_t>>& info = std::nullopt) {
        auto raw = Key::fromRawPrivate(seed(fill));
        Identity id;
        id.publicRecord =
            key->certify(crng::SubOnlyId(5, subscriber), raw->exportRawPubKey(), info, certNumber);
        id.key = std::make_shared<Key>(std::span<const uint8_t>(id.publicRecord));
        id.key->loadPrivate(raw->exportRawPrivate());
        id.privateRecord = id.key->exportCert();
        id.subId = id.key->getSubId();
        return id;
    }

    std::shared_ptr<Key> key;
};

}  // namespace norvane::client::testsupport
