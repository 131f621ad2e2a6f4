// Object-stream reading of arbitrary bytes: never crashes, never leaks, and a graph that
// reads back writes out again.
#include "../../tests/commons/ReflectionFixtures.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Reflection.h"

#include <cstddef>
#include <cstdint>

namespace qc = qorvel::commons::qorvelComn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        // Registered once; internal-error lines are not of interest here.
        (void)norvane::testsupport::GraphNode::klass();
        (void)norvane::testsupport::Holder::klass();
        qc::setOutputWriter([](std::string_view) {});
        return true;
    }();
    (void)ready;
    std::span<const uint8_t> bytes(data, size);
    const int32_t offset = size > 0 ? data[0] % 4 : 0;
    norvane::testsupport::qvObjectPtr object =
        qc::deserializeObjectFromByteArray(bytes, offset, static_cast<int32_t>(size) - offset);
    if (!object)
        return 0;
    auto again = qc::serializeObjectIntoByteArray(object, 0);
    // Holders and nodes may form cycles below the root as well as through it.
    norvane::testsupport::dropObjectGraph(object);
    (void)again;
    return 0;
}
