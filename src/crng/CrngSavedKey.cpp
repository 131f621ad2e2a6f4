/*
 * Creates signed key records and exports them as bytes or base64. generate fills one buffer: from
 * offset 96 a 32-byte key part, the info length and info, a self-signature, and with a certifier
 * also its signature and id. The record's own id is taken from a hash of that data, so it exists
 * only after signing. The exporters copy from offset 96 onwards and depend on this layout.
 */
#include "crng/CrngSavedKey.h"

#include <stdexcept>

#include "crng/CrngData.h"
#include "crng/CryptoException.h"
#include "crng/CryptoNgin.h"
#include "utils/BYTES.h"

namespace norvane::crng {

namespace {

constexpr size_t kSavedOff = Crng25519::Key::kEdOff;  // 96
constexpr size_t kSigLen = 64;
constexpr size_t kIdLen = 16;

std::string withoutPadding(std::string text) {
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

}  // namespace

std::shared_ptr<Crng25519::Key> CrngSavedKey::generate(std::span<const uint8_t> info,
                                                       Crng25519::Key* certifier) {
    // Leaves room for the fixed parts, so the int32_t sizes below cannot overflow.
    if (info.size() > static_cast<size_t>(INT32_MAX) - 512)
        throw std::length_error("info too long");
    const int32_t n = static_cast<int32_t>(info.size());
    const int32_t L = CrngData::varIntLength(n);
    // 192 is 128 bytes of key material and a 64-byte signature; a certifier adds 64 + 16. Ten
    // bytes of info with a certifier make 272 + 1 + 10 = 283.
    auto key = std::make_shared<Crng25519::Key>((certifier ? 272 : 192) + L + n);
    key->implGenerateNewKey();

    std::span<uint8_t> buf(key->keydata);
    CrngData::wrVarIntAt(buf, 128, n);
    CrngData::putBytes(buf, 128 + L, info);
    key->infoLen = n;
    const int32_t s = 128 + L + n;  // self-signature
    // Ten bytes of info give s = 139 and signedLen = 43.
    const int32_t signedLen = s - static_cast<int32_t>(kSavedOff);
    key->sign(buf, static_cast<int32_t>(kSavedOff), signedLen, buf, s);

    // The hash includes the self-signature, so it has to follow the signing.
    Bytes digest = CryptoNgin::SHA512(buf, static_cast<int32_t>(kSavedOff), signedLen + 64);
    key->id = Bytes(digest.begin(), digest.begin() + kIdLen);
    CrngData::zeroize(&digest);
    key->keyID = CrngData::bytesToUUID(*key->id);

    if (certifier) {
        // The certifier signs the same range the hash covers. Its signature starts at s + 64 and
        // its id at s + 128, which fills the buffer exactly.
        certifier->sign(buf, static_cast<int32_t>(kSavedOff), signedLen + 64, buf, s + 64);
        putID(*certifier, buf, s + 128, static_cast<int32_t>(kIdLen));
        key->certifierID = certifier->keyID;
    }
    return key;
}

int32_t CrngSavedKey::putID(const Crng25519::Key& key, std::span<uint8_t> out, int32_t off,
                            int32_t len) {
    // A len below 16 is allowed and writes only the start of the id.
    if (len < 0 || len > static_cast<int32_t>(kIdLen))
        throw std::invalid_argument("");
    if (!key.id || key.id->size() < static_cast<size_t>(len))
        throw CryptoException("key has no id");
    CrngData::putBytes(out, off,
                       std::span<const uint8_t>(key.id->data(), static_cast<size_t>(len)));
    return len;
}

std::optional<CrngSavedKey::Bytes> CrngSavedKey::getIDBytes(const Crng25519::Key& key) {
    return key.id;
}

UUID CrngSavedKey::getIDUUID(const Crng25519::Key& key) {
    if (!key.id || key.id->size() != kIdLen)
        throw std::invalid_argument("");
    return CrngData::bytesToUUID(*key.id);
}

std::optional<std::string> CrngSavedKey::getIDString(const Crng25519::Key& key) {
    if (!key.id)
        return std::nullopt;
    return withoutPadding(utils::BYTES::base64_encode(*key.id));
}

CrngSavedKey::Bytes CrngSavedKey::exportSaved(const Crng25519::Key& key) {
    const int32_t n = key.infoLen;
    // Stops after the self-signature and leaves out a certifier's part: ten bytes of info give end
    // = 203, so 107 bytes are exported.
    const size_t end = kSavedOff + 32 + static_cast<size_t>(CrngData::varIntLength(n)) +
                       static_cast<uint32_t>(n) + kSigLen;
    if (n < 0 || key.keydata.size() < end)
        throw CryptoException("no saved form");
    return Bytes(key.keydata.begin() + kSavedOff,
                 key.keydata.begin() + static_cast<ptrdiff_t>(end));
}

std::string CrngSavedKey::exportPubKey(const Crng25519::Key& key) {
    return utils::BYTES::base64_encode(exportSaved(key));
}

std::string CrngSavedKey::exportCertPubKey(const Crng25519::Key& key) {
    // Gives an empty string where exportSaved would throw.
    if (key.keydata.size() <= kSavedOff)
        return {};
    // Runs to the end of the buffer, so a certifier's signature and id are included.
    std::span<const uint8_t> tail(key.keydata.data() + kSavedOff, key.keydata.size() - kSavedOff);
    return withoutPadding(utils::BYTES::base64_encode(tail));
}

}  // namespace norvane::crng
