// Mail addresses and subjects from settings and arguments: any text is parsed or refused
// cleanly, and a built message never holds other header lines than its own seven, nor a CR or
// LF outside a CR LF pair. Input: address, LF, display-name address, LF, subject, LF, body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commons/emailhandler/qvMailMessage.h"

namespace {

std::vector<std::string_view> fields(std::string_view text, size_t n) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < n) {
        const size_t lf = text.find('\n');
        if (lf == std::string_view::npos)
            break;
        out.push_back(text.substr(0, lf));
        text.remove_prefix(lf + 1);
    }
    out.push_back(text);
    while (out.size() < n)
        out.emplace_back();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qorvel::emailhandler;
    const auto f = fields(std::string_view(reinterpret_cast<const char*>(data), size), 4);
    try {
        qvMailMessage m;
        m.setFrom(qvMailAddress::parse(f[0]));
        m.setTo({qvMailAddress::parse(f[1])});
        m.setSubject(f[2]);
        m.setText(f[3]);
        const std::string built = m.build();
        for (size_t i = 0; i < built.size(); ++i) {
            const bool pairCr = built[i] == '\r' && i + 1 < built.size() && built[i + 1] == '\n';
            const bool pairLf = built[i] == '\n' && i > 0 && built[i - 1] == '\r';
            if ((built[i] == '\r' && !pairCr) || (built[i] == '\n' && !pairLf))
                std::abort();
        }
        const size_t end = built.find("\r\n\r\n");
        if (end == std::string::npos)
            std::abort();
        static const char* const kNames[] = {"Date: ",
                                             "From: ",
                                             "To: ",
                                             "Subject: ",
                                             "MIME-Version: ",
                                             "Content-Type: ",
                                             "Content-Transfer-Encoding: "};
        size_t at = 0, headers = 0;
        while (at < end + 2) {
            const size_t eol = built.find("\r\n", at);
            const std::string_view l(built.data() + at, eol - at);
            if (l.empty() || l[0] != ' ') {  // not a folded continuation
                if (headers >= 7 || l.rfind(kNames[headers], 0) != 0)
                    std::abort();
                ++headers;
            }
            at = eol + 2;
        }
        if (headers != 7)
            std::abort();
    } catch (const qvMailException&) {
    }
    return 0;
}
