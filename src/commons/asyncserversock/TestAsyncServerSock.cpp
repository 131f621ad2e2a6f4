// Exerciser of the asynchronous server: listens on port 4444 (see ExerciserEndpoint for the
// overrides), answers each client's first chunk with "Hi" and hangs up. Debug lines are on, as
// they are the program's only output. Serves until the process is stopped.
#include "commons/asyncserversock/AsyncServerSock.h"
#include "commons/netcore/ExerciserEndpoint.h"
#include "commons/netcore/NetExceptions.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelSettings.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace qorvel::asyncserversock {

namespace qorvelComn = commons::qorvelComn;

class TestAsyncServerSock : public AsyncServerSockGlobalCallbacks,
                            public AsyncServerSockInstanceCallbacks,
                            public std::enable_shared_from_this<TestAsyncServerSock> {
public:
    // Starts the server; false when it could not (reported).
    bool run() {
        netcore::ExerciserEndpoint at = netcore::exerciserEndpoint(4444);
        try {
            gss = AsyncServerSock::create(at.port, shared_from_this(), at.bindAddr, 1, 50);
            gss->init();
            return true;
        } catch (const netcore::IOException& e) {
            qorvelComn::ierr(e);
            return false;
        }
    }
    void onAsyncServerSockAccept(const std::shared_ptr<iAsyncServerSockInstance>& conn,
                                 int32_t) override {
        qorvelComn::deb("App got new connection");
        conn->init(shared_from_this());
    }
    void onAsyncServerSockData(const std::shared_ptr<iAsyncServerSockInstance>& conn,
                               commons::qvBString data, int32_t) override {
        qorvelComn::deb("App received data " + data.asString());
        conn->sendData(std::string_view("Hi"));
        conn->disconnect();
    }
    void onAsyncServerSockDisconnect(int32_t) override { qorvelComn::deb("App got disconnection"); }

private:
    std::shared_ptr<AsyncServerSock> gss;
};

}  // namespace qorvel::asyncserversock

int main() {
    try {
        qorvel::commons::qorvelSettings::getObj()->gShowDebugMessages.store(true);
        auto app = std::make_shared<qorvel::asyncserversock::TestAsyncServerSock>();
        if (app->run()) {
            // The server's threads are background threads: keep the process for them.
            std::mutex m;
            std::condition_variable never;
            std::unique_lock<std::mutex> lk(m);
            never.wait(lk, [] { return false; });
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
