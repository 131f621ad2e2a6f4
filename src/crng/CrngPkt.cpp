#include "crng/CrngPkt.h"

#include <stdexcept>

#include "commons/qvLifetime.h"
#include "crng/CrngKS.h"

namespace norvane::crng {

const CrngPkt::Bytes& CrngPkt::EMPTY() {
    static const qorvel::commons::qvProcessLifetime<const Bytes> empty;
    return *empty;
}

CrngPkt::CrngPkt(std::span<const uint8_t> array, int32_t offset, int32_t length) {
    if (offset < 0 || length <= 0 || static_cast<size_t>(offset) >= array.size() ||
        static_cast<size_t>(length) > array.size() - static_cast<size_t>(offset)) {
        throw std::out_of_range("packet range outside the array");
    }
    packetData = Bytes(array.begin() + offset, array.begin() + offset + length);
    type = static_cast<int8_t>((*packetData)[0]);
}

CrngPkt::CrngPkt(std::span<const uint8_t>, std::span<const uint8_t>, Crng25519::Key&, int64_t) {
    type = 2;
    // The packet's keys would come from the own key and the recipient; nothing is derived until
    // the layout is defined.
    if (!CrngKS::getKS()->getMyKey())
        throw std::runtime_error("Key store has no own key");
}

}  // namespace norvane::crng
