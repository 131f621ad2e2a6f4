// Demonstration telnet console: serves TestProcessor connections on port 4444 (see
// ExerciserEndpoint for the overrides) until the process is stopped.
#include "commons/netcore/ExerciserEndpoint.h"
#include "commons/telnetserver/TelnetServer.h"
#include "commons/telnetserver/TestProcessor.h"

#include <cstdio>
#include <exception>

namespace qorvel::telnetserver {

class TelnetServerApp {
public:
    [[noreturn]] static void main() {
        TestProcessor::registerClass();
        netcore::ExerciserEndpoint at = netcore::exerciserEndpoint(4444);
        // An unopened port leaves the listener inert; the program keeps waiting all the same.
        static auto server =
            TelnetServerSocketHandler::create(at.port, "TestProcessor", at.bindAddr);
        netcore::serveUntilStopped();
    }
};

}  // namespace qorvel::telnetserver

int main() {
    try {
        qorvel::telnetserver::TelnetServerApp::main();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
