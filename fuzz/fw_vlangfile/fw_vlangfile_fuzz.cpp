// The translation-file reader on any text: it never fails, a table it gives fits the largest
// admissible id, and id 0 is never filled.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commons/StringList.h"
#include "commons/fw/vlanguage/fwVLanguageComn.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvBString_Charsets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qorvel;
    static const bool quiet = [] {
        commons::qorvelComn::setOutputWriter([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    // Lines as the file reader cuts them (LF, CR or CR LF), in the file character set.
    commons::StringList lines;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n' || data[i] == '\r') {
            if (i < size || start < size)
                lines.add(commons::charsets::decode(data + start, i - start, "UTF-8"));
            if (i + 1 < size && data[i] == '\r' && data[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    constexpr int32_t kMaxId = 4096;
    auto table = fw::vlanguage::fwVLanguageComn::loadLinesToCache("fuzz", lines, kMaxId);
    if (table) {
        if (table->length() > static_cast<size_t>(kMaxId) + 1 || table->getString(0))
            std::abort();
    }
    return 0;
}
