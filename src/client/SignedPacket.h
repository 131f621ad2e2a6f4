#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/VelmorPacket.h"
#include "crng/SubCertId.h"

namespace norvane::client {

class DataProvider;

// What the two signed packets (the message and the delivery report) share: the frame, how far
// it is loaded, the sender's and receiver's ids and the message id, and the state checks of
// their getters. One thread uses a packet at a time.
class SignedPacket : public VelmorPacket {
public:
    using Bytes = std::vector<uint8_t>;

    virtual bool isValid() const { return fullyloaded && !verificationFailed; }
    // std::runtime_error "<name> accessed when not even partially loaded".
    virtual void ensureStateAtLeastPartiallyLoaded() const;
    // std::runtime_error "<name> accessed when not fully loaded" unless valid.
    virtual void ensureStateFullyLoaded() const;

    virtual std::optional<crng::SubCertId> getFromId() const;
    virtual std::optional<crng::SubCertId> getToId() const;
    // The frame ready for the socket; fully loaded and valid required.
    std::vector<uint8_t> toBytes() override;

    std::optional<crng::SubCertId> fromId;
    std::optional<crng::SubCertId> toId;
    int64_t msgId = 0;
    Bytes pktData;
    bool partiallyloaded = false;
    bool fullyloaded = false;
    bool verificationFailed = false;

protected:
    static constexpr int32_t kSignatureLength = 64;

    // name is the packet's name in the state errors (a literal); frame is copied.
    explicit SignedPacket(const char* name) : name_(name) {}
    SignedPacket(const char* name, std::span<const uint8_t> frame)
        : pktData(frame.begin(), frame.end()), name_(name) {}

    // Reads pktData with dp. The reader's and the crypto engine's failures become a
    // DecodeException ("not enough data", "data format exception", "crypto exception") with the
    // failure as its cause; the packet's own DecodeExceptions pass on.
    bool loadGuarded(DataProvider* dp);
    // pktData becomes the frame: the tag, the node type, the body's length, then the body.
    void setFrame(int32_t tag, std::span<const uint8_t> body);

private:
    virtual bool loadImpl(DataProvider* dp) = 0;

    const char* name_;
};

}  // namespace norvane::client
