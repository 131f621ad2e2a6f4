// Feeds arbitrary bytes to the frame tool and to node decoding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "../../tests/ostrel/SampleNodes.h"
#include "ostrel/DecodeException.h"
#include "ostrel/OstrelDecoder.h"
#include "ostrel/OstrelTool.h"

using namespace norvane::ostrel;
using norvane::testsupport::AllKinds;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    const int32_t n = static_cast<int32_t>(size > 0x7fffffff ? 0x7fffffff : size);
    int32_t frame = OstrelTool::packetSize(bytes, n);
    int64_t tag = OstrelTool::packetTag(bytes, n);
    if (frame < -2 || tag < -2)
        __builtin_trap();

    // The whole input as node content, and as a top-level element.
    try {
        AllKinds node;
        OstrelDecoder decoder(bytes);
        node.readFrom(decoder);
        node.toBytes();
    } catch (const DecodeException&) {
    }
    try {
        auto node = Node::fromBytes_Node<AllKinds>(bytes);
        // What decoded must encode and decode again to the same bytes.
        auto again = node->toBytes();
        auto second = Node::fromBytes_Node<AllKinds>(again);
        if (second->toBytes() != again)
            __builtin_trap();
    } catch (const DecodeException&) {
    }
    return 0;
}
