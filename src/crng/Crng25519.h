#pragma once

#include "commons/qvThreadSafety.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crng/CryptoNgin.h"
#include "crng/SubOnlyId.h"
#include "crng/UUID.h"

namespace norvane::ostrel {
class Node;
}

namespace norvane::crng {

// Holder of the key class and of the process-wide certifier key.
class Crng25519 {
public:
    Crng25519() = default;

    struct key_type {
        static constexpr int32_t Private = 3;
        static constexpr int32_t Public = 4;
        static bool is_valid(int32_t type) { return type == Private || type == Public; }
    };

    class Key;

    // The certifier key. On first use (and after setMaster(nullptr)) it comes from the
    // environment variable NORVANE_CERTIFIER_KEY, else from the build-time setting; each must be
    // 64 hexadecimal digits. A missing or invalid setting raises CryptoException here, at the
    // step that needs the key.
    static std::shared_ptr<Key> master();
    // Replaces the certifier key (nullptr: resolve it again from the settings on next use).
    static void setMaster(std::shared_ptr<Key> key);
    // Replaces the certifier key with one that holds its private part (a private key file).
    static void loadMasterFromFile(const std::filesystem::path& file);
};

// An Ed25519 key with or without its private part, its Curve25519 public form and, for a key
// parsed from a key record, the certificate fields.
//
// A key is changed by one thread at a time; the public forms and cached key objects that are
// filled in on first use are computed under the key's own lock, so a key that is only read
// (the certifier key, a peer's certificate) may be shared by several threads.
//
class Crng25519::Key {
public:
    using Bytes = std::vector<uint8_t>;

    static constexpr size_t kPrivOff = 0;    // scalar (32) then nonce prefix (32)
    static constexpr size_t kCurveOff = 64;  // Curve25519 public key
    static constexpr size_t kEdOff = 96;     // Ed25519 public key

    Key();
    explicit Key(int32_t size);
    // Parses a key record and checks its certifier signature and that a private part belongs
    // to the public key; BadKey "bad type" / "bad key".
    explicit Key(std::span<const uint8_t> record);
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    virtual ~Key();

    static std::shared_ptr<Key> newEphemeral();
    static std::shared_ptr<Key> fromRawPrivate(std::span<const uint8_t> raw);
    // Public-only key from at least 64 hexadecimal digits (BadKey otherwise).
    static std::shared_ptr<Key> master(std::string_view hexText);
    static std::shared_ptr<Key> loadPrivatePlain(const std::filesystem::path& file);
    // 1024-byte buffer filled by testxx(seed); seed is zeroed.
    static std::shared_ptr<Key> test(Bytes& seed);

    // Certificate of rawPubKey signed by Crng25519::master().
    static Bytes generateNewCertificate(const SubOnlyId& sub, std::span<const uint8_t> rawPubKey,
                                        ostrel::Node* infoNode, int32_t certNumber);

    void implGeneratePrivate(std::span<const uint8_t> seed);
    void implGenerateNewKey();
    void testxx(Bytes& seed);

    virtual void calculatePublicCu();
    virtual void calculatePublicEd();
    // Type-4 key record for rawPubKey signed by this key.
    virtual Bytes certify(const SubOnlyId& sub, std::span<const uint8_t> rawPubKey,
                          const std::optional<Bytes>& info, int32_t certNumber);
    // Length of the record certify makes for info of infoLength bytes.
    static size_t certificateSize(size_t infoLength);
    virtual std::string debugDump();
    virtual void destroy();
    virtual Bytes exportCert();
    virtual Bytes exportRawPrivate();
    virtual Bytes exportRawPubKey();
    virtual std::shared_ptr<const EdPrivateKey> getEdDSAPrivate();
    virtual std::shared_ptr<const EdPublicKey> getEdDSAPublic();
    virtual std::optional<Bytes> getInfo();
    virtual int64_t getSubId();
    virtual void loadPrivate(std::span<const uint8_t> bytes);
    // An empty stub: no key.
    virtual std::shared_ptr<Key> loadPubKey();
    virtual int32_t putPubKeyCu(std::span<uint8_t> out, int32_t off, int32_t len);
    virtual int32_t putPubKeyEd(std::span<uint8_t> out, int32_t off, int32_t len);
    virtual int32_t putSharedSecret(Key& other, std::span<uint8_t> out, int32_t off, int32_t len);
    virtual int32_t putSharedSecret(std::span<const uint8_t> peer, int32_t peerOff,
                                    std::span<uint8_t> out, int32_t off, int32_t len);
    virtual void setPrivate(std::span<const uint8_t> bytes, int32_t off);
    virtual void setPublicEd(std::span<const uint8_t> bytes, int32_t off);
    virtual Bytes sharedSecret(Key& other);
    virtual Bytes sharedSecret(std::span<const uint8_t> peer, int32_t off);
    virtual int32_t sign(std::span<const uint8_t> data, int32_t off, int32_t len,
                         std::span<uint8_t> sig, int32_t sigOff);
    virtual bool verify(std::span<const uint8_t> data, int32_t off, int32_t len,
                        std::span<const uint8_t> sig, int32_t sigOff);
    // Forms where data or sig may be absent (nullptr).
    int32_t sign(const Bytes* data, int32_t off, int32_t len, Bytes* sig, int32_t sigOff);
    bool verify(const Bytes* data, int32_t off, int32_t len, const Bytes* sig, int32_t sigOff);

    // Key buffer; see the offsets above. Empty when absent.
    Bytes keydata;
    int64_t subid = 0;
    int64_t sigid = 0;
    std::optional<Bytes> id;
    std::optional<Bytes> signature;
    std::optional<UUID> certifierID;
    std::optional<UUID> keyID;
    int32_t infoLen = 0;
    std::optional<Bytes> info;
    std::atomic<bool> isPrivate{false};
    std::atomic<bool> hasPublicEd{false};
    std::atomic<bool> hasPublicCu{false};
    std::atomic<bool> hasCertificate{false};

private:
    void reset();
    // Certificate body: 0x04, public key, ids, shortest varint length, info.
    Bytes certificateBody();
    void requireBuffer(size_t size);

    qorvel::commons::qvMutex lazy_;  // guards the fills below
    std::shared_ptr<const EdPrivateKey> EdDSAPrivKey QV_GUARDED_BY(lazy_);
    std::shared_ptr<const EdPublicKey> EdDSAPubKey QV_GUARDED_BY(lazy_);
};

}  // namespace norvane::crng
