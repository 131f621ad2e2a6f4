#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/SignedPacket.h"
#include "crng/Crng25519.h"
#include "crng/SubCertId.h"

namespace norvane::client {

class DataProvider;
class PktMessage;

// The signed delivery report (type 66). Body: signer id, from id, to id, message id (8 bytes
// big-endian each), status and info length (varints), info, then the signer's signature over
// everything before it. Nothing may follow the signature.
class PktDeliveryReport : public SignedPacket {
public:
    using Key = crng::Crng25519::Key;

    // Builds a report on msg (at least partially loaded) signed with key (with its private
    // part); no info gives the info length 0.
    PktDeliveryReport(Key& key, const PktMessage& msg, int32_t status,
                      const std::optional<Bytes>& info);
    // Keeps a copy of the frame and loads it with dp (may be null); load failures pass on.
    PktDeliveryReport(DataProvider* dp, std::span<const uint8_t> data);

    static std::shared_ptr<PktDeliveryReport> fromBytes_Specific(DataProvider* dp,
                                                                 std::span<const uint8_t> data);

    // True when verified; false while the signer's certificate is not in the store.
    // DecodeException for malformed or unverifiable data.
    virtual bool load(DataProvider* dp);

    virtual std::optional<crng::SubCertId> getSigId() const;
    virtual int64_t getMsgId() const;
    virtual int32_t getDeliveryStatus() const;
    // A copy; empty when the report was built without information.
    virtual Bytes getInfo() const;
    // "<" from ":" to ":" msgId ">", "null" for an absent id.
    virtual std::string getConcatId() const;
    std::string toString() const override;
    virtual std::string debugDump() const { return toString(); }

    std::optional<crng::SubCertId> sigId;
    std::optional<Bytes> info;
    int32_t deliveryStatus = 0;

private:
    bool generateReport(Key& key, const PktMessage& msg, int32_t status,
                        const std::optional<Bytes>& info);
    bool loadImpl(DataProvider* dp) override;
};

}  // namespace norvane::client
