// Exerciser of the drop-directory channel: opens a channel on "C:/TestFIC/Testforfiles/" (a
// relative path here; QV_EXERCISER_DROP_DIR replaces it), sends two packets and ends. Every
// packet its reader receives before the end is printed byte by byte, one signed number a line,
// and its file deleted.
#include "commons/fic/FIC.h"
#include "commons/qvLifetime.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace qorvel::fic {

class TestFIC : public FICCallbacks {
public:
    static inline std::unique_ptr<FIC> ficobj;

    TestFIC() {
        const char* dir = std::getenv("QV_EXERCISER_DROP_DIR");
        ficobj = std::make_unique<FIC>(dir && *dir ? dir : "C:/TestFIC/Testforfiles/", *this);
    }

    static void main() {
        static const commons::qvProcessLifetime<TestFIC> app;
        FICPacket first;
        first.add(int32_t{32});
        first.add("test string");
        first.add(uint8_t{12});
        first.add(u'c');
        first.add(true);
        ficobj->sendPacket(first);
        FICPacket second;
        for (int i = 0; i < 100; ++i)
            second.add(int32_t{32});
        ficobj->sendPacket(second);
    }

    bool onFICPacket(FICPacket& packet) override {
        const auto& bytes = packet.getFICPacket();
        if (bytes) {
            for (uint8_t b : *bytes)
                std::printf("%d\n", static_cast<int>(static_cast<int8_t>(b)));
            std::fflush(stdout);
        }
        return true;
    }
};

}  // namespace qorvel::fic

int main() {
    int status = 0;
    try {
        qorvel::fic::TestFIC::main();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    // The reader is a background thread: the process ends without waiting for it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
