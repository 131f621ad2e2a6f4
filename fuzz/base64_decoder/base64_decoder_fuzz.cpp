// Lenient Base64 decoding: the table-driven decoder gives, for any text, what the filter and
// the block-by-block bit-text route give; encoding the result and decoding it again gives the
// same bytes.
#include "commons/base64convertor/Base64ConvertorBinary.h"
#include "commons/qorvelSettings.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using qorvel::base64convertor::Base64ConvertorBinary;
    static const bool quiet = [] {
        // The decoder reports incomplete blocks; the fuzzer's output needs none of them.
        qorvel::commons::qorvelSettings::initByApp(false, std::nullopt);
        qorvel::commons::qorvelSettings::getObj()->gShowInternalErrors = false;
        return true;
    }();
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<uint8_t> fast = Base64ConvertorBinary::decodeToBytes(text);

    // The bit-text route costs a few hundred times more per block: only short inputs take it.
    if (size <= 4096) {
        const std::string kept = Base64ConvertorBinary::removeNonBase64CharsFromString(text);
        std::vector<uint8_t> slow;
        for (size_t i = 0; i + 4 <= kept.size(); i += 4) {
            const auto block = Base64ConvertorBinary::ConvertBase64ToDataBatch(
                kept[i], kept[i + 1], kept[i + 2], kept[i + 3]);
            for (int32_t p = 1; p <= block.getContentLength(); ++p)
                slow.push_back(block.getByteAt(p));
        }
        if (slow != fast)
            std::abort();
    }
    if (Base64ConvertorBinary::decodeToBytes(Base64ConvertorBinary::encodeBytes(fast)) != fast)
        std::abort();
    return 0;
}
