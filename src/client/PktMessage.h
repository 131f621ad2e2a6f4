#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/MsgEnvelope.h"
#include "client/SignedPacket.h"
#include "crng/Crng25519.h"
#include "crng/SubCertId.h"

namespace norvane::client {

class DataProvider;

// The signed end-to-end message (type 64). Body: outer length (0 from the sender; above 8 an
// outer header, a server id and a trailing outer signature follow), from id, to id, message id
// (8 bytes big-endian each), salt, inner header, the ciphertext, then the sender's signature
// over everything from the from id to the last ciphertext byte.
//
// A read packet is verified before anything is decrypted; one whose signature fails is rejected
// with a DecodeException and never becomes valid.
class PktMessage : public SignedPacket {
public:
    using Key = crng::Crng25519::Key;

    // Builds a complete packet from fromKey (with its private part) to toKey. Empty innerHdr or
    // body count as empty. CryptoException from encryption or signing passes on.
    PktMessage(std::shared_ptr<Key> fromKey, std::shared_ptr<Key> toKey, int64_t msgId,
               std::span<const uint8_t> innerHdr, std::span<const uint8_t> body);
    // Builds from envelopes (either may be null: empty bytes).
    PktMessage(std::shared_ptr<Key> fromKey, std::shared_ptr<Key> toKey, int64_t msgId,
               MsgEnvelope* innerHdr, MsgEnvelope* body);
    // Keeps a copy of the frame and loads it with dp (may be null); load failures pass on.
    PktMessage(DataProvider* dp, std::span<const uint8_t> data);

    static std::shared_ptr<PktMessage> fromBytes_Specific(DataProvider* dp,
                                                          std::span<const uint8_t> data);

    // True when fully loaded; false while a key is missing from the store (ids, message id,
    // salt and inner header are known then). DecodeException for malformed or unverifiable data.
    virtual bool load(DataProvider* dp);
    // load when not fully loaded, logging and swallowing a DecodeException; returns fullyloaded.
    virtual bool tryLoadingCert(DataProvider* dp);

    virtual std::optional<crng::SubCertId> getFromSubId() const { return getFromId(); }
    virtual std::optional<crng::SubCertId> getToSubId() const { return getToId(); }
    virtual int64_t getMsgSeq() const;
    virtual Bytes getRawInnerHdr() const;
    virtual Bytes getRawOuterHdr() const;
    virtual Bytes getRawBody() const;
    virtual std::shared_ptr<Key> getFromKey() const { return fromKey; }
    virtual std::shared_ptr<Key> getToKey() const { return toKey; }
    virtual std::shared_ptr<MsgEnvelope> getInnerHdr() const;
    virtual std::shared_ptr<MsgEnvelope> getBody() const;
    virtual std::shared_ptr<MsgEnvelope> getOuterHdr() const;
    virtual std::shared_ptr<MsgEnvelope> getCombinedMessage() const;
    // "<" from ":" to ":" msgId ">"
    virtual std::string getConcatId() const;
    std::string toString() const override;
    virtual std::string debugDump() const { return toString(); }

    // The salt as read or drawn (for checks and tools).
    const Bytes& getSalt() const { return salt; }

    std::optional<crng::SubCertId> srvId;
    bool hasOuter = false;
    int32_t innerPos = 0;
    int32_t innerEnd = 0;
    int32_t innerSig = 0;
    int32_t outerPos = 0;
    int32_t outerSig = 0;
    int32_t outerEnd = 0;
    Bytes outerHdr;
    Bytes innerHdr;
    Bytes body;
    std::shared_ptr<Key> toKey;
    std::shared_ptr<Key> fromKey;

private:
    void build(std::span<const uint8_t> inner, std::span<const uint8_t> plain);
    bool loadImpl(DataProvider* dp) override;

    Bytes salt;
};

}  // namespace norvane::client
