// What the two asynchronous exercisers share: the receiver that greets a client's first chunk
// or token with "Hi" and hangs up, and their entry point. Debug lines are switched on, as they
// are the programs' only output.
#pragma once

#include "commons/asyncserversock/AsyncServerSockCallbacks.h"
#include "commons/netcore/ExerciserEndpoint.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelSettings.h"

#include <cstdio>
#include <memory>
#include <string>

namespace qorvel::asyncserversock {

class HiAndHangUpReceiver : public AsyncServerSockGlobalCallbacks,
                            public AsyncServerSockInstanceCallbacks,
                            public std::enable_shared_from_this<HiAndHangUpReceiver> {
public:
    // Starts the server; false when it could not (reported).
    virtual bool run() = 0;
    // The debug line for received data.
    [[nodiscard]] virtual std::string dataLine(const std::string& text) const = 0;

    void onAsyncServerSockAccept(const std::shared_ptr<iAsyncServerSockInstance>& conn,
                                 int32_t) override {
        commons::qorvelComn::deb("App got new connection");
        conn->init(shared_from_this());
    }
    void onAsyncServerSockData(const std::shared_ptr<iAsyncServerSockInstance>& conn,
                               commons::qvBString data, int32_t) override {
        commons::qorvelComn::deb(dataLine(data.asString()));
        conn->sendData(std::string_view("Hi"));
        conn->disconnect();
    }
    void onAsyncServerSockDisconnect(int32_t) override {
        commons::qorvelComn::deb("App got disconnection");
    }
};

// Runs the program object; serves until the process is stopped when its server started.
template <class Program>
int runExerciser() {
    try {
        commons::qorvelSettings::getObj()->gShowDebugMessages.store(true);
        auto app = std::make_shared<Program>();
        if (app->run())
            netcore::serveUntilStopped();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace qorvel::asyncserversock
