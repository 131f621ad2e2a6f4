// Demonstration command handler of the telnet console, registered as "TestProcessor":
// "testch" does nothing, "teststring" asks for a line and repeats it, any other first word is
// answered as unknown. Runs on its connection's thread; the connection owns it.
#pragma once

#include "commons/telnetserver/TelnetServer.h"

namespace qorvel::telnetserver {

class TestProcessor : public iTelnetServerCommandHandler {
public:
    // Puts the class in TelnetHandlerRegistry under "TestProcessor".
    static void registerClass();

    void init(TelnetServerSocketInstance& connection) override { gSock = &connection; }
    void processLine(TelnetServerSocketInstance& connection, const std::string& line) override;

private:
    TelnetServerSocketInstance* gSock = nullptr;  // the owning connection
};

}  // namespace qorvel::telnetserver
