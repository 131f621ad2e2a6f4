// Key records and envelopes from outside: neither parser may crash, read out of bounds or
// allocate more than the input implies.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "crng/Crng25519.h"
#include "crng/CrngEnvelope.h"
#include "crng/CrngSavedKey.h"
#include "crng/CryptoException.h"
#include "utils/BYTES.h"

using norvane::crng::Crng25519;
using norvane::crng::CrngEnvelope;
using norvane::crng::CrngSavedKey;
using norvane::crng::CryptoException;

namespace {

struct Keys {
    std::shared_ptr<Crng25519::Key> sender;
    std::shared_ptr<Crng25519::Key> recipient;
};

// A fixed certifier (so the record parser runs its signature check) and two envelope keys.
const Keys& keys() {
    // Built on the first call and never freed, so every input shares one certifier and one key
    // pair. setMaster receives a key rebuilt from the hex of the public half alone.
    static const Keys* k = [] {
        auto certifier = std::make_shared<Crng25519::Key>(128);
        std::vector<uint8_t> seed(32, 0x42);
        certifier->implGeneratePrivate(seed);
        certifier->calculatePublicEd();
        Crng25519::setMaster(Crng25519::Key::master(
            norvane::utils::BYTES::hex_encode(certifier->exportRawPubKey())));
        return new Keys{CrngSavedKey::generate({}, nullptr), CrngSavedKey::generate({}, nullptr)};
    }();
    return *k;
}

void keyRecord(std::span<const uint8_t> data) {
    // Only CryptoException counts as a refusal; any other exception escapes the entry point and
    // ends the run as a finding.
    try {
        Crng25519::Key key(data);
        (void)key.exportCert();
    } catch (const CryptoException&) {
    }
}

void envelope(std::span<const uint8_t> data) {
    const int32_t size = static_cast<int32_t>(data.size());
    // Reads the same bytes from the start and from one byte in, so a nonzero offset is exercised
    // too; empty input gets offset 0 only.
    for (int32_t offset : {0, 1}) {
        if (offset > size)
            break;
        try {
            CrngEnvelope env(data, offset, size - offset);
            (void)env.sigPos();
            if (env.verify(*keys().sender))
                (void)env.getUnencrypted();
            // Runs whether or not verify succeeded, so decryption also sees envelopes with a bad
            // signature.
            env.decrypt(*keys().recipient, *keys().sender);
        } catch (const CryptoException&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The 1 MiB cap also keeps the int32_t cast in envelope() lossless.
    if (size > (1u << 20))
        return 0;
    // Must precede keyRecord(), which does not call keys() itself and would otherwise parse the
    // first input before setMaster has run.
    keys();
    std::span<const uint8_t> in(data, size);
    keyRecord(in);
    envelope(in);
    return 0;
}
