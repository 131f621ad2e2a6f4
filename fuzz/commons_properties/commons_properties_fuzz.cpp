// Properties text (the client's configuration file) and the lenient text decoders of stored
// configuration values: any input is parsed or refused cleanly, and what parses is written back
// and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commons/PropertiesCodec.h"
#include "utils/BYTES.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using qorvel::commons::PropertiesCodec;
    try {
        const auto entries = PropertiesCodec::parse(text);
        const auto again = PropertiesCodec::parse(PropertiesCodec::format(entries, "fuzz", 0));
        if (again != entries)
            std::abort();
    } catch (const qorvel::commons::PropertiesFormatError&) {
    }
    (void)norvane::utils::BYTES::base64_decode(text);
    (void)norvane::utils::BYTES::from_hex(text);
    return 0;
}
