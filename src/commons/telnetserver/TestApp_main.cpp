// Prints "Print this" five times.
#include <cstdio>

namespace qorvel::telnetserver {

class TestApp {
public:
    static void main() {
        for (int i = 0; i < 5; ++i)
            std::puts("Print this");
    }
};

}  // namespace qorvel::telnetserver

int main() {
    qorvel::telnetserver::TestApp::main();
    return 0;
}
