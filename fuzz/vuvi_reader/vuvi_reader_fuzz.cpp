// Vuvi documents: any text is read or refused with the reader's own failure; what reads is
// written, and that document reads back to a tree that writes the same text again. Every
// getter on every entry either answers or fails with its error.
#include "commons/qorvelSettings.h"
#include "commons/vuvi/VuviComn.h"
#include "commons/vuvi/VuviDeserializationException.h"
#include "commons/vuvi/VuviObject.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace qorvel::vuvi;

void probe(const VuviObject& o, int depth) {
    for (int32_t i = 0; i < o.size(); ++i) {
        const auto run = [](auto&& f) {
            try {
                f();
            } catch (const std::runtime_error&) {
            }
        };
        run([&] { (void)o.getString(i); });
        run([&] { (void)o.getByteArray(i); });
        run([&] { (void)o.getLong(i); });
        run([&] { (void)o.getByte(i); });
        run([&] { (void)o.getDouble(i); });
        run([&] { (void)o.getFloat(i); });
        run([&] { (void)o.getChar(i); });
        run([&] { (void)o.getBoolean(i); });
        run([&] {
            if (auto child = o.getVuviObject(i); child && depth < 50)
                probe(*child, depth + 1);
        });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        qorvel::commons::qorvelSettings::initByApp(false, std::nullopt);
        return true;
    }();
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<VuviObject> tree;
    try {
        tree = VuviComn::deserializeObjectTree(text);
    } catch (const VuviDeserializationException&) {
        return 0;
    }
    const std::string once = VuviComn::serializeObjectTree_Native(tree);
    const std::string twice =
        VuviComn::serializeObjectTree_Native(VuviComn::deserializeObjectTree(once));
    if (once != twice)
        std::abort();
    if (tree)
        probe(*tree, 0);
    return 0;
}
