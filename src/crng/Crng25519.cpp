/*
 * Keeps Ed25519 and Curve25519 key material in one byte buffer per key, private part first, and
 * uses it to sign, verify, certify and agree on shared secrets. Keys come from random bytes, raw
 * bytes, a key file or a signed record; a record is accepted only after the certifier key from
 * master() has verified it, and certify builds such records. Public forms and signing handles can
 * be derived on demand and are then kept, guarded by the key's lazy_ lock. The certifier key is
 * shared by the whole process under gMasterLock.
 */
#include "crng/Crng25519.h"

#include <openssl/crypto.h>
#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "PlatformSettings.h"
#include "commons/qvLifetime.h"
#include "commons/qvThreadSafety.h"
#include "crng/BadKey.h"
#include "crng/CrngData.h"
#include "crng/CryptoException.h"
#include "kurvo/Curve25519.h"
#include "ostrel/Node.h"
#include "utils/BYTES.h"
#include "utils/ByteArrayDataReader.h"
#include "utils/DataFormatException.h"
#include "utils/NoMoreDataException.h"

namespace norvane::crng {

using Key = Crng25519::Key;

namespace {

qorvel::commons::qvMutex gMasterLock;
// The returned reference leads to shared state, so the caller must hold gMasterLock for as long as
// it uses it, not only during the call.
std::shared_ptr<Key>& masterSlot() QV_REQUIRES(gMasterLock) {
    static const qorvel::commons::qvProcessLifetime<std::shared_ptr<Key>> slot;
    return *slot;
}

void checkRange(size_t size, int32_t off, int32_t len) {
    // Comparing len with what is left after off avoids the sum off + len, which could overflow.
    // The test of off comes first, so the subtraction cannot wrap. With size 10 and off 8, a len
    // of 2 passes and 3 throws; off 10 with len 0 is allowed.
    if (off < 0 || len < 0 || static_cast<size_t>(off) > size ||
        static_cast<size_t>(len) > size - static_cast<size_t>(off)) {
        throw std::out_of_range("range [" + std::to_string(off) + ", +" + std::to_string(len) +
                                ") out of bounds for length " + std::to_string(size));
    }
}

void cleanse(void* p, size_t n) {
    // An empty vector may give a null pointer, so nothing is passed on for zero bytes.
    // OPENSSL_cleanse is used because a plain memset before a buffer dies may be optimised away.
    if (n != 0)
        OPENSSL_cleanse(p, n);
}

// Clears a buffer when the scope ends, however it ends.
struct Wipe {
    // Only the address is kept. The buffer must be declared before its Wipe, so that it still
    // exists when the destructor runs, and a guarded vector must not reallocate in between.
    uint8_t* p;
    size_t n;
    ~Wipe() { cleanse(p, n); }
};

void appendVarInt(Key::Bytes& out, int32_t value) {
    uint8_t tmp[5];
    // Writing starts at offset 0, so the returned value serves as the number of bytes to copy.
    const int32_t n = CrngData::wrVarIntAt(tmp, 0, value);
    out.insert(out.end(), tmp, tmp + n);
}

void appendLongBE(Key::Bytes& out, int64_t value) {
    // The highest byte goes first, as readLongBE expects: 258 becomes six zero bytes, then 1 and
    // 2. The cast to unsigned keeps the sign bit out of the shift for negative values.
    for (int i = 7; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

// RFC 8032 signature from the expanded private key (scalar || prefix) and A.
void ed25519Sign(const EdPrivateKey& key, std::span<const uint8_t> msg, uint8_t* sig) {
    uint8_t r64[64], r[32], k64[64], k[32], ka[32];
    // With r or ka, anyone holding the finished signature could compute the private scalar, so
    // these are wiped. k is a hash of R, A and the message and needs no wiping.
    Wipe w1{r64, sizeof r64}, w2{r, sizeof r}, w3{ka, sizeof ka};
    // The second half of the key is the prefix. Hashed with the message it gives r, so equal
    // messages under one key give equal signatures and no random source is needed.
    CryptoNgin::sha512Default(std::span<const uint8_t>(key.h.data() + 32, 32), msg, {}, r64);
    crypto_core_ed25519_scalar_reduce(r, r64);
    uint8_t R[32];
    // r = 0 has probability 2^-252; the call then reports the neutral element and still
    // writes its encoding, which is what the formula gives.
    (void)crypto_scalarmult_ed25519_base_noclamp(R, r);
    CryptoNgin::sha512Default(R, key.A, msg, k64);
    crypto_core_ed25519_scalar_reduce(k, k64);
    crypto_core_ed25519_scalar_mul(ka, k, key.h.data());
    // The signature is R followed by S = r + k * scalar, both 32 bytes long. Writing starts only
    // after the last read of msg.
    std::memcpy(sig, R, 32);
    crypto_core_ed25519_scalar_add(sig + 32, ka, r);
}

// Joins all bytes with OR and has no early exit, so the loop count does not tell where the first
// non-zero byte stands.
bool allZero(const uint8_t* p, size_t n) {
    uint8_t acc = 0;
    for (size_t i = 0; i < n; ++i)
        acc |= p[i];
    return acc == 0;
}

}  // namespace

// ---- certifier key ----

std::shared_ptr<Key> Crng25519::master() {
    // The lock covers the whole lookup, so two first callers cannot both build the key. A failed
    // lookup leaves the slot empty, and the next call reads the environment again.
    qorvel::commons::qvLockGuard lock(gMasterLock);
    auto& slot = masterSlot();
    if (slot)
        return slot;
    const char* env = std::getenv("NORVANE_CERTIFIER_KEY");
    std::string hex;
    std::string source;
    // A variable that is set but empty counts as not set. Once a key is in the slot, later changes
    // of the variable have no effect.
    if (env != nullptr && *env != '\0') {
        hex = env;
        source = "NORVANE_CERTIFIER_KEY";
    } else {
        hex = platform::kBuiltinCertifierKeyHex;
        source = "the built-in certifier key";
    }
    if (hex.empty()) {
        throw CryptoException(
            "no certifier key: set NORVANE_CERTIFIER_KEY to the certifier's Ed25519 public key "
            "(64 hexadecimal digits)");
    }
    // The length is tested here because Key::master looks only at the first 64 digits and would
    // accept a longer text.
    if (hex.size() != 64 || !utils::BYTES::from_hex(hex)) {
        throw CryptoException(source + " is not 64 hexadecimal digits");
    }
    slot = Key::master(hex);
    return slot;
}

void Crng25519::setMaster(std::shared_ptr<Key> key) {
    qorvel::commons::qvLockGuard lock(gMasterLock);
    // A null key empties the slot, so the next master() call goes back to the environment or the
    // built-in key.
    masterSlot() = std::move(key);
}

void Crng25519::loadMasterFromFile(const std::filesystem::path& file) {
    // The file is read before the lock is taken, and if that throws, the earlier certifier key
    // stays in place. A key loaded this way has its private part, which certify needs; one made
    // from hexadecimal text can only verify.
    setMaster(Key::loadPrivatePlain(file));
}

// ---- construction ----

Key::Key() {
    reset();
}

Key::Key(int32_t size) {
    reset();
    if (size < 0)
        throw std::invalid_argument("negative key buffer size");
    keydata.assign(static_cast<size_t>(size), 0);
}

// Reads type, public key, private part (private type only), subid, sigid, info length, info and
// signature, in the order in which exportCert writes them. Bytes left over after the signature are
// refused.
Key::Key(std::span<const uint8_t> record) {
    reset();
    keydata.assign(256, 0);
    try {
        utils::ByteArrayDataReader reader(record);
        try {
            const int32_t type = reader.readVarIntLE();
            if (!key_type::is_valid(type))
                throw BadKey("bad type");
            const Bytes pub = reader.readBytes(32);
            setPublicEd(pub, 0);
            if (type == key_type::Private) {
                Bytes priv = reader.readBytes(64);
                Wipe w{priv.data(), priv.size()};
                loadPrivate(priv);
            }
            subid = reader.readLongBE();
            sigid = reader.readLongBE();
            infoLen = reader.readVarIntLE();
            if (infoLen > 0)
                info = reader.readBytes(infoLen);
            signature = reader.readBytes(64);
            if (reader.remaining() > 0)
                throw BadKey("bad key");
        } catch (const utils::NoMoreDataException&) {
            throw BadKey("bad key");
        } catch (const utils::DataFormatException&) {
            throw BadKey("bad key");
        }
        // The certifier's signature over the public form; a missing certifier setting is
        // reported as itself, not as a bad key.
        std::shared_ptr<Key> certifier = Crng25519::master();
        // The signature is made over the public form, so a private record is verified with the
        // type byte Public and without its private part.
        const Bytes body = certificateBody();
        bool good = false;
        try {
            good = certifier->verify(body, 0, static_cast<int32_t>(body.size()), *signature, 0);
        } catch (const CryptoException&) {
            good = false;  // a signature that cannot be checked is refused like a wrong one
        }
        if (!good)
            throw BadKey("bad key");
        // The signature does not cover the private part: one that is not the certified key's
        // own would give the record another Curve25519 key, chosen by whoever wrote it.
        if (isPrivate) {
            const Bytes derived =
                CryptoNgin::privKeyToPubKey(std::span<const uint8_t>(keydata.data(), 32));
            if (CRYPTO_memcmp(derived.data(), keydata.data() + kEdOff, 32) != 0)
                throw BadKey("bad key");
        }
        // Set last, since exportCert relies on this flag to mean that the signature has been
        // verified.
        hasCertificate = true;
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so private bytes
        // already copied have to be cleared here.
        cleanse(keydata.data(), keydata.size());
        throw;
    }
}

Key::~Key() {
    cleanse(keydata.data(), keydata.size());
}

void Key::reset() {
    keydata.clear();
    subid = 0;
    sigid = 0;
    id.reset();
    signature.reset();
    info.reset();
    {
        qorvel::commons::qvLockGuard lock(lazy_);
        EdDSAPrivKey.reset();
        EdDSAPubKey.reset();
    }
    infoLen = 0;
    isPrivate = false;
    hasPublicEd = false;
    hasPublicCu = false;
    hasCertificate = false;
}

void Key::requireBuffer(size_t size) {
    if (keydata.size() >= size)
        return;
    // Growing the vector in place could free the old storage with key bytes still in it. Here the
    // old bytes are copied, wiped and only then swapped out, so offsets and contents stay as they
    // were.
    Bytes bigger(size, 0);
    if (!keydata.empty())
        std::memcpy(bigger.data(), keydata.data(), keydata.size());
    cleanse(keydata.data(), keydata.size());
    keydata.swap(bigger);
}

std::shared_ptr<Key> Key::newEphemeral() {
    auto key = std::make_shared<Key>(128);
    key->implGenerateNewKey();
    return key;
}

// Takes the first 64 bytes as scalar and prefix and ignores the rest. The bits of the scalar are
// not adjusted here, unlike in implGeneratePrivate, so the caller passes an already expanded key,
// not a seed.
std::shared_ptr<Key> Key::fromRawPrivate(std::span<const uint8_t> raw) {
    if (raw.size() < 64)
        throw std::out_of_range("private part needs 64 bytes");
    auto key = std::make_shared<Key>(128);
    std::memcpy(key->keydata.data(), raw.data(), 64);
    key->isPrivate = true;
    key->calculatePublicEd();
    return key;
}

// The result has a public part only: verify works with it, while sign fails for lack of a private
// key.
std::shared_ptr<Key> Key::master(std::string_view hexText) {
    std::optional<Bytes> decoded;
    if (hexText.size() >= 64)
        decoded = utils::BYTES::from_hex(hexText.substr(0, 64));
    if (!decoded)
        throw BadKey("invalid certifier key: 64 hexadecimal digits needed");
    auto key = std::make_shared<Key>(256);
    std::memcpy(key->keydata.data() + kEdOff, decoded->data(), 32);
    key->hasPublicEd = true;
    return key;
}

std::shared_ptr<Key> Key::loadPrivatePlain(const std::filesystem::path& file) {
    // A key file is 104 bytes; anything much longer is refused before it is read whole.
    constexpr size_t kMaxKeyFileBytes = 4096;
    Bytes data = utils::BYTES::fromFile(file, kMaxKeyFileBytes);
    Wipe w{data.data(), data.size()};
    if (data.size() != 104)
        throw BadKey("Invalid key file [size]");
    if (std::memcmp(data.data(), "Pri25519", 8) != 0)
        throw BadKey("Invalid key file [magic]");
    // The 104 bytes are 8 of magic, 64 of private part and 32 of public key, hence the offsets 8
    // and 72. The file has no signature, so hasCertificate stays false and exportCert refuses such
    // a key.
    auto key = std::make_shared<Key>(128);
    std::memcpy(key->keydata.data(), data.data() + 8, 64);
    std::memcpy(key->keydata.data() + kEdOff, data.data() + 72, 32);
    key->isPrivate = true;
    key->hasPublicEd = true;
    return key;
}

std::shared_ptr<Key> Key::test(Bytes& seed) {
    auto key = std::make_shared<Key>(1024);
    key->testxx(seed);
    return key;
}

// ---- private part and public forms ----

void Key::implGeneratePrivate(std::span<const uint8_t> seed) {
    requireBuffer(128);
    Bytes digest = CryptoNgin::SHA512(seed);
    Wipe w{digest.data(), digest.size()};
    std::memcpy(keydata.data(), digest.data(), 64);
    // The usual Curve25519 clamping: the lowest three bits are cleared, which makes the scalar a
    // multiple of 8, the top bit is cleared and the one below it set. A first byte 0xFF becomes
    // 0xF8; a last byte 0xFF becomes 0x7F and 0x00 becomes 0x40.
    keydata[0] &= 0xF8;
    keydata[31] = static_cast<uint8_t>((keydata[31] & 0x3F) | 0x40);
    qorvel::commons::qvLockGuard lock(lazy_);
    EdDSAPrivKey.reset();
    isPrivate = true;
}

void Key::implGenerateNewKey() {
    uint8_t seed[47];
    // The seed determines the whole private key, so it is wiped once the key has been derived from
    // it.
    Wipe w{seed, sizeof seed};
    CryptoNgin::RNG(seed);
    implGeneratePrivate(seed);
    calculatePublicEd();
}

void Key::testxx(Bytes& seed) {
    // This wipes the caller's own vector: after the call, or after an exception, the seed reads as
    // zeros and cannot be used again.
    Wipe w{seed.data(), seed.size()};
    implGeneratePrivate(seed);
    calculatePublicEd();
    calculatePublicCu();
}

void Key::setPrivate(std::span<const uint8_t> bytes, int32_t off) {
    checkRange(bytes.size(), off, 64);
    requireBuffer(128);
    std::memcpy(keydata.data(), bytes.data() + off, 64);
    {
        // The block ends before calculatePublicEd, which takes lazy_ itself.
        qorvel::commons::qvLockGuard lock(lazy_);
        EdDSAPrivKey.reset();
        isPrivate = true;
    }
    calculatePublicEd();
}

// Derives no public key, unlike setPrivate. The record constructor has already stored the record's
// public key and compares the two itself.
void Key::loadPrivate(std::span<const uint8_t> bytes) {
    checkRange(bytes.size(), 0, 64);
    requireBuffer(128);
    std::memcpy(keydata.data(), bytes.data(), 64);
    qorvel::commons::qvLockGuard lock(lazy_);
    EdDSAPrivKey.reset();
    isPrivate = true;
}

void Key::setPublicEd(std::span<const uint8_t> bytes, int32_t off) {
    checkRange(bytes.size(), off, 32);
    requireBuffer(128);
    qorvel::commons::qvLockGuard lock(lazy_);
    std::memcpy(keydata.data() + kEdOff, bytes.data() + off, 32);
    EdDSAPubKey.reset();
    hasPublicEd = true;
}

void Key::calculatePublicEd() {
    if (hasPublicEd)
        return;
    qorvel::commons::qvLockGuard lock(lazy_);
    // A thread that had to wait for the lock finds the flag set by the first one and leaves
    // without deriving the key again.
    if (hasPublicEd)
        return;
    if (!isPrivate)
        throw CryptoException("need private key");
    Bytes a = CryptoNgin::privKeyToPubKey(std::span<const uint8_t>(keydata.data(), 32));
    std::memcpy(keydata.data() + kEdOff, a.data(), 32);
    cleanse(a.data(), a.size());
    hasPublicEd = true;
}

void Key::calculatePublicCu() {
    if (hasPublicCu)
        return;
    qorvel::commons::qvLockGuard lock(lazy_);
    if (hasPublicCu)
        return;
    // The result is built in a local buffer, so an exception on the way leaves both the key buffer
    // and the flag untouched.
    uint8_t u[32];
    // The private scalar is preferred, because putSharedSecret multiplies with that same scalar.
    // Without it the Ed25519 point is converted, which gives the same Curve25519 key when the two
    // parts belong together.
    if (isPrivate) {
        kurvo::Curve25519::core(u, {}, std::span<const uint8_t>(keydata.data(), 32),
                                CryptoNgin::curveBP);
    } else if (hasPublicEd) {
        const Bytes cu = CryptoNgin::convertEdKeyToCurveKey(
            std::span<const uint8_t>(keydata.data() + kEdOff, 32));
        std::memcpy(u, cu.data(), 32);
    } else {
        throw CryptoException("cannot calculate curve25519 public key");
    }
    std::memcpy(keydata.data() + kCurveOff, u, 32);
    hasPublicCu = true;
}

// ---- exports ----

Key::Bytes Key::certificateBody() {
    // The order and encoding must match the body in certify byte for byte; a change in only one of
    // them would make new certificates fail verification.
    Bytes body;
    body.reserve(1 + 32 + 16 + 5 + (info ? info->size() : 0));
    body.push_back(static_cast<uint8_t>(key_type::Public));
    body.insert(body.end(), keydata.begin() + kEdOff, keydata.begin() + kEdOff + 32);
    appendLongBE(body, subid);
    appendLongBE(body, sigid);
    appendVarInt(body, infoLen);
    if (infoLen > 0 && info)
        body.insert(body.end(), info->begin(), info->end());
    return body;
}

Key::Bytes Key::exportCert() {
    if (!hasCertificate)
        throw CryptoException("bad key type");
    const Bytes pub = exportRawPubKey();
    const bool priv = isPrivate;
    Bytes out;
    out.reserve(1 + 32 + (priv ? 64 : 0) + 16 + 5 + (info ? info->size() : 0) + 64);
    appendVarInt(out, priv ? key_type::Private : key_type::Public);
    out.insert(out.end(), pub.begin(), pub.end());
    // The private part stands between the public key and the ids, where the record constructor
    // looks for it. For a private key the result is therefore secret too.
    if (priv)
        out.insert(out.end(), keydata.begin(), keydata.begin() + 64);
    appendLongBE(out, subid);
    appendLongBE(out, sigid);
    appendVarInt(out, infoLen);
    if (infoLen > 0 && info)
        out.insert(out.end(), info->begin(), info->end());
    if (signature)
        out.insert(out.end(), signature->begin(), signature->end());
    return out;
}

Key::Bytes Key::exportRawPubKey() {
    calculatePublicEd();
    return Bytes(keydata.begin() + kEdOff, keydata.begin() + kEdOff + 32);
}

Key::Bytes Key::exportRawPrivate() {
    if (keydata.size() < 64)
        return Bytes(64, 0);
    return Bytes(keydata.begin(), keydata.begin() + 64);
}

int32_t Key::putPubKeyEd(std::span<uint8_t> out, int32_t off, int32_t len) {
    // Does not derive a missing key, unlike exportRawPubKey: a key with only a private part has to
    // go through calculatePublicEd first. putPubKeyCu below derives its form on demand.
    if (!hasPublicEd)
        throw CryptoException("don't have Ed25519 public key");
    if (len != 32)
        throw CryptoException("invalid length requested for public key");
    checkRange(out.size(), off, 32);
    std::memcpy(out.data() + off, keydata.data() + kEdOff, 32);
    return 32;
}

int32_t Key::putPubKeyCu(std::span<uint8_t> out, int32_t off, int32_t len) {
    calculatePublicCu();
    if (len != 32)
        throw CryptoException("invalid length requested for public key");
    checkRange(out.size(), off, 32);
    std::memcpy(out.data() + off, keydata.data() + kCurveOff, 32);
    return 32;
}

std::optional<Key::Bytes> Key::getInfo() {
    return info;
}

int64_t Key::getSubId() {
    return subid;
}

std::shared_ptr<Key> Key::loadPubKey() {
    return nullptr;
}

std::string Key::debugDump() {
    auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
    auto len = [](const std::optional<Bytes>& b) {
        return b ? std::to_string(b->size()) : std::string("null");
    };
    auto uuid = [](const std::optional<UUID>& u) {
        return u ? u->toString() : std::string("null");
    };
    std::shared_ptr<const EdPrivateKey> priv;
    std::shared_ptr<const EdPublicKey> pub;
    {
        // The handles are copied under the lock, so another thread that replaces them cannot
        // disturb the text built below. Key buffer, signature and info appear as lengths, not as
        // contents.
        qorvel::commons::qvLockGuard lock(lazy_);
        priv = EdDSAPrivKey;
        pub = EdDSAPubKey;
    }
    std::string s = "Dump of Crng25519.Key:";
    s += "\nisPrivate:" + flag(isPrivate);
    s += "\nhasPublicEd:" + flag(hasPublicEd);
    s += "\nhasPublicCu:" + flag(hasPublicCu);
    s += "\nhasCertificate:" + flag(hasCertificate);
    s += "\nkeydata:" + (keydata.empty() ? std::string("null") : std::to_string(keydata.size()));
    s += "\nid:" + len(id);
    s += "\nsignature:" + len(signature);
    s += "\ncertifierID:" + uuid(certifierID);
    s += "\nkeyID:" + uuid(keyID);
    s += "\nEdDSAPrivKey:" + std::string(priv ? "Ed25519 private key" : "null");
    s += "\nEdDSAPubKey:" + std::string(pub ? "Ed25519 public key" : "null");
    s += "\ninfoLen:" + std::to_string(infoLen);
    s += "\nsubid:" + std::to_string(subid);
    s += "\nsigid:" + std::to_string(sigid);
    s += "\ninfo:" + len(info);
    return s;
}

void Key::destroy() {
    qorvel::commons::qvLockGuard lock(lazy_);
    // Wiping must come before clear, which only sets the length to zero and leaves the bytes in
    // memory. With the flags down, later calls to sign fail with "need private key" instead of
    // reading an empty buffer.
    cleanse(keydata.data(), keydata.size());
    keydata.clear();
    keydata.shrink_to_fit();
    id.reset();
    certifierID.reset();
    keyID.reset();
    EdDSAPrivKey.reset();
    EdDSAPubKey.reset();
    infoLen = 0;
    isPrivate = false;
    hasPublicEd = false;
    hasPublicCu = false;
    hasCertificate = false;
}

// ---- signatures ----

std::shared_ptr<const EdPrivateKey> Key::getEdDSAPrivate() {
    if (!isPrivate)
        throw CryptoException("need private key");
    qorvel::commons::qvLockGuard lock(lazy_);
    // Opened once and kept. The methods that replace the private bytes reset this handle; without
    // that, signing would go on with the old key.
    if (!EdDSAPrivKey)
        EdDSAPrivKey = CryptoNgin::openPrivateKey(std::span<const uint8_t>(keydata.data(), 64));
    return EdDSAPrivKey;
}

std::shared_ptr<const EdPublicKey> Key::getEdDSAPublic() {
    if (!hasPublicEd)
        throw CryptoException("need public key");
    qorvel::commons::qvLockGuard lock(lazy_);
    if (!EdDSAPubKey) {
        auto pub = std::make_shared<EdPublicKey>();
        std::memcpy(pub->A.data(), keydata.data() + kEdOff, 32);
        EdDSAPubKey = std::move(pub);
    }
    return EdDSAPubKey;
}

int32_t Key::sign(std::span<const uint8_t> data, int32_t off, int32_t len, std::span<uint8_t> sig,
                  int32_t sigOff) {
    try {
        // The key is looked up before the ranges are checked, so a missing private key is reported
        // first. Whatever fails here, a bad range included, reaches the caller as a
        // CryptoException with the original as its cause.
        auto priv = getEdDSAPrivate();
        checkRange(data.size(), off, len);
        checkRange(sig.size(), sigOff, 64);
        ed25519Sign(*priv, data.subspan(static_cast<size_t>(off), static_cast<size_t>(len)),
                    sig.data() + sigOff);
        return 64;
    } catch (...) {
        throw CryptoException(std::current_exception());
    }
}

bool Key::verify(std::span<const uint8_t> data, int32_t off, int32_t len,
                 std::span<const uint8_t> sig, int32_t sigOff) {
    // A signature that is too short throws, while one of full length that does not fit the data
    // returns false; callers have to handle both.
    if (sigOff < 0 || static_cast<size_t>(sigOff) > sig.size() ||
        sig.size() - static_cast<size_t>(sigOff) < 64) {
        throw CryptoException("Signatyure too short");
    }
    uint8_t s[64];
    std::memcpy(s, sig.data() + sigOff, 64);
    try {
        auto pub = getEdDSAPublic();
        checkRange(data.size(), off, len);
        return crypto_sign_ed25519_verify_detached(s, data.data() + off, static_cast<size_t>(len),
                                                   pub->A.data()) == 0;
    } catch (...) {
        throw CryptoException(std::current_exception());
    }
}

int32_t Key::sign(const Bytes* data, int32_t off, int32_t len, Bytes* sig, int32_t sigOff) {
    if (data == nullptr || sig == nullptr) {
        try {
            // Run for its exception only: a missing private key is reported ahead of a missing
            // buffer, in the same order as in the overload above. The catch block wraps either
            // error.
            getEdDSAPrivate();
            throw std::invalid_argument(data == nullptr ? "no data to sign"
                                                        : "no signature buffer");
        } catch (...) {
            throw CryptoException(std::current_exception());
        }
    }
    return sign(std::span<const uint8_t>(*data), off, len, std::span<uint8_t>(*sig), sigOff);
}

bool Key::verify(const Bytes* data, int32_t off, int32_t len, const Bytes* sig, int32_t sigOff) {
    if (data == nullptr)
        throw CryptoException("No data to verify");
    if (sig == nullptr)
        throw CryptoException("No signature to verify");
    return verify(std::span<const uint8_t>(*data), off, len, std::span<const uint8_t>(*sig),
                  sigOff);
}

// ---- certification and key agreement ----

Key::Bytes Key::certify(const SubOnlyId& sub, std::span<const uint8_t> rawPubKey,
                        const std::optional<Bytes>& infoBytes, int32_t certNumber) {
    if (rawPubKey.size() != 32)
        throw BadKey("raw pubkey should be 32 bytes");
    const size_t n = infoBytes ? infoBytes->size() : 0;
    // The mask keeps bits 0 to 22, so 8388607 is the largest number that passes; a negative number
    // loses its sign bit in the mask and is refused as well.
    if (certNumber != (certNumber & 0x7FFFFF)) {
        throw std::invalid_argument("Certnumber cannot be more than 23 bits");
    }
    Bytes body;
    body.reserve(certificateSize(n));
    body.push_back(static_cast<uint8_t>(key_type::Public));
    body.insert(body.end(), rawPubKey.begin(), rawPubKey.end());
    // The certificate id has the subscriber above and the number in the low 23 bits: raw 1 with
    // number 5 gives 8388608 + 5 = 8388613. It becomes the subid of the key read back from the
    // record.
    appendLongBE(body, static_cast<int64_t>((static_cast<uint64_t>(sub.raw) << 23) |
                                            static_cast<uint64_t>(certNumber)));
    // This key's own subid names the certifier and is read back as sigid.
    appendLongBE(body, subid);
    appendVarInt(body, static_cast<int32_t>(n));
    if (n > 0)
        body.insert(body.end(), infoBytes->begin(), infoBytes->end());
    const size_t bodyLen = body.size();
    // Room for the signature is made before signing, because data and signature lie in the same
    // vector; a later resize could move it and leave the spans dangling.
    body.resize(bodyLen + 64);
    sign(std::span<const uint8_t>(body.data(), bodyLen), 0, static_cast<int32_t>(bodyLen), body,
         static_cast<int32_t>(bodyLen));
    return body;
}

size_t Key::certificateSize(size_t infoLength) {
    uint8_t varInt[5];
    // The cap keeps the cast within int32_t. With no info and a one-byte length the sum is 1 + 32
    // + 8 + 8 + 1 + 0 + 64 = 114 bytes.
    const auto lengthBytes = static_cast<size_t>(CrngData::wrVarIntAt(
        varInt, 0, static_cast<int32_t>(std::min<size_t>(infoLength, INT32_MAX))));
    // type, public key, certificate id, certifier id, info length, info, signature
    return 1 + 32 + 8 + 8 + lengthBytes + infoLength + 64;
}

Key::Bytes Key::generateNewCertificate(const SubOnlyId& sub, std::span<const uint8_t> rawPubKey,
                                       ostrel::Node* infoNode, int32_t certNumber) {
    std::optional<Bytes> infoBytes;
    if (infoNode != nullptr)
        infoBytes = infoNode->toBytes();
    // The certifier key must have its private part, for example from loadMasterFromFile; otherwise
    // sign throws. A null node gives a certificate without info.
    return Crng25519::master()->certify(sub, rawPubKey, infoBytes, certNumber);
}

int32_t Key::putSharedSecret(Key& other, std::span<uint8_t> out, int32_t off, int32_t len) {
    if (isPrivate) {
        if (len != 32)
            throw CryptoException("invalid length requested for public key");
        checkRange(out.size(), off, 32);
        uint8_t p[32];
        other.putPubKeyCu(p, 0, 32);
        return putSharedSecret(p, 0, out, off, len);
    }
    // Either side's private key will do, since both orders of multiplication give the same secret.
    // The roles are swapped once; the called key is private and takes the branch above, so the
    // recursion ends there.
    if (other.isPrivate)
        return other.putSharedSecret(*this, out, off, len);
    throw CryptoException("need one private key to calculate shared secret");
}

int32_t Key::putSharedSecret(std::span<const uint8_t> peer, int32_t peerOff, std::span<uint8_t> out,
                             int32_t off, int32_t len) {
    if (len != 32)
        throw CryptoException("invalid length requested for public key");
    if (!isPrivate)
        throw CryptoException("need private key");
    checkRange(out.size(), off, 32);
    if (peerOff < 0)
        throw std::out_of_range("negative peer offset");
    // Peer bytes beyond the end count as zero: 20 bytes from the offset on are followed by 12
    // zeros.
    uint8_t p[32] = {};
    if (static_cast<size_t>(peerOff) < peer.size()) {
        std::memcpy(p, peer.data() + peerOff,
                    std::min<size_t>(32, peer.size() - static_cast<size_t>(peerOff)));
    }
    uint8_t z[32];
    Wipe w{z, sizeof z};
    kurvo::Curve25519::core(z, {}, std::span<const uint8_t>(keydata.data(), 32), p);
    // A low-order peer point gives no secret at all.
    if (allZero(z, sizeof z))
        throw CryptoException("shared secret is zero: peer key of low order");
    // The secret is copied only after the zero test, so the caller's buffer stays unchanged if
    // anything above throws.
    std::memcpy(out.data() + off, z, 32);
    return 32;
}

// Either key may hold the private part. The other one may get its Curve25519 form computed and
// stored on the way, which is why it is not const.
Key::Bytes Key::sharedSecret(Key& other) {
    Bytes out(32);
    try {
        putSharedSecret(other, out, 0, 32);
    } catch (...) {
        cleanse(out.data(), out.size());
        throw;
    }
    return out;
}

Key::Bytes Key::sharedSecret(std::span<const uint8_t> peer, int32_t off) {
    Bytes out(32);
    putSharedSecret(peer, off, out, 0, 32);
    return out;
}

}  // namespace norvane::crng
