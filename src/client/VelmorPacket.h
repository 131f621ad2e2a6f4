#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crng/Crng25519.h"
#include "crng/SubCertId.h"
#include "ostrel/Field.h"
#include "ostrel/Node.h"

namespace norvane::client {

class DataProvider;

// Base of every packet of the service protocol. A frame is one top-level node element whose
// tag is the packet's type number.
class VelmorPacket : public ostrel::Node {
public:
    VelmorPacket() = default;

    // The packet of one complete received frame (header included, nothing after it), or nullptr
    // for a type number the client does not decode. Decoding failures reach the caller: the
    // codec's DecodeException and errors, and those of the message and delivery-report readers.
    // dp may be null; it is only used during the call.
    static std::shared_ptr<VelmorPacket> fromBytes_VelmorPacket(DataProvider* dp,
                                                                std::span<const uint8_t> frame);

    // The peer key stored for id, used only when its certifier signature checks: nullptr without a
    // store, an id or a stored record; CryptoException for a record that is malformed or not
    // certified or that names another id. The store's own failures pass on.
    static std::shared_ptr<crng::Crng25519::Key> loadCertifiedKey(
        DataProvider* dp, const std::optional<crng::SubCertId>& id);

protected:
    template <class P>
    const P& usePrototype(const P& prototype) {
        ostrelSetPrototype(prototype);
        return prototype;
    }

    // A certificate id from a 64-bit field: FieldNotPresentError when absent or null,
    // std::invalid_argument "SubCertId.raw can't be negative".
    static crng::SubCertId subCertIdOf(const ostrel::Field::Int64& field);
    // Pieces of the signed packets' texts and layouts: an id's text or "null", its raw value or 0,
    // "Has n bytes".
    static std::string idText(const std::optional<crng::SubCertId>& id) {
        return id ? id->toString() : "null";
    }
    static int64_t rawOf(const std::optional<crng::SubCertId>& id) { return id ? id->raw : 0; }
    static std::string sizeText(const std::vector<uint8_t>& bytes) {
        return "Has " + std::to_string(bytes.size()) + " bytes";
    }
    // "name:value" pieces of diagnostic texts: empty when the field is absent.
    static std::string presentText(const ostrel::Field& field, const std::string& prefix,
                                   const std::string& suffix = "");
};

}  // namespace norvane::client
