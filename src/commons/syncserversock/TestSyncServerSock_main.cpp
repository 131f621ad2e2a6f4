// Exerciser of the synchronous server: listens on port 7777 (see ExerciserEndpoint for the
// overrides), greets each client with "Heya\n", echoes every piece prefixed by "xy"; a piece
// starting with "X" closes the connection, one starting with "S" stops the server. Serves
// until the process is stopped.
#include "commons/netcore/ExerciserEndpoint.h"
#include "commons/netcore/NetExceptions.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvThreadNames.h"
#include "commons/syncserversock/SyncServerSock.h"

#include <cstdio>
#include <thread>

namespace qorvel::syncserversock {

namespace qorvelComn = commons::qorvelComn;

// Serves one connection on a background thread of its own.
class TestSyncServerSockInstance {
public:
    // Both pointers are moved into the thread's closure, so the connection and the server live
    // until run returns, although the thread is detached and run itself takes plain references.
    static void start(std::shared_ptr<SyncServerSockInstance> conn,
                      std::shared_ptr<SyncServerSock> server) {
        std::thread([conn = std::move(conn), server = std::move(server)] {
            commons::setCurrentThreadName(commons::nextDefaultThreadName());
            // An exception leaving a thread function would end the whole process through
            // std::terminate, so it is reported here instead.
            try {
                run(*conn, *server);
            } catch (...) {
                qorvelComn::ierr("Connection thread ended by a failure", std::current_exception());
            }
        }).detach();
    }

private:
    static void run(SyncServerSockInstance& gSockInstance, SyncServerSock& gss) {
        // Closes the connection however run is left, also when sendData of the greeting fails.
        struct Closing {
            SyncServerSockInstance& c;
            ~Closing() {
                qorvelComn::info("Closing the socket");
                c.close();
            }
        } closing{gSockInstance};
        try {
            gSockInstance.sendData(std::string_view("Heya\n"));
            // The loop has no break: it is left only by an exception. That is why the X and S
            // branches go on to another readData after their close or shutdown instead of
            // returning.
            for (;;) {
                std::optional<commons::qvBString> data = gSockInstance.readData(5000);
                if (!data) {
                    qorvelComn::printToOut("Received null data");
                    continue;
                }
                // Characters are numbered from 1, so the first one is looked at only when the
                // piece has content; an empty piece goes straight to the echo.
                if (data->getContentLength() > 0) {
                    char16_t first = data->getCharAt(1);
                    if (first == u'X') {
                        gSockInstance.close();
                        continue;
                    }
                    if (first == u'S') {
                        gss.shutdown();
                        continue;
                    }
                }
                qorvelComn::printToOut("Received " + data->DebugDumpFriendly());
                // Opens two places in front and fills them: "ab" is sent back as "xyab", an empty
                // piece as "xy".
                data->insert(1, 2);
                data->setCharAt(1, u'x');
                data->setCharAt(2, u'y');
                gSockInstance.sendData(*data);
            }
        } catch (const SyncServerSockIsClosedException&) {
        } catch (const netcore::IOException&) {
        }
    }
};

class TestSyncServerSock : public SyncServerSockGlobalCallbacks,
                           public std::enable_shared_from_this<TestSyncServerSock> {
public:
    void run() {
        netcore::ExerciserEndpoint at = netcore::exerciserEndpoint(7777);
        try {
            // shared_from_this needs the object to be owned by a shared_ptr already, which main
            // sees to. gss is assigned before init is called, so the accept callback finds it set
            // when it hands it to a connection thread.
            gss = SyncServerSock::create(at.port, shared_from_this(), at.bindAddr, 50);
            gss->init();
        } catch (const netcore::IOException& e) {
            qorvelComn::ierr(e);
        }
        // Also reached when the listener could not be set up: the failure is printed and the
        // process still waits.
        netcore::serveUntilStopped();
    }
    void onSyncServerSockAccept(const std::shared_ptr<SyncServerSockInstance>& conn) override {
        qorvelComn::info("App got new connection");
        TestSyncServerSockInstance::start(conn, gss);
    }

private:
    std::shared_ptr<SyncServerSock> gss;
};

}  // namespace qorvel::syncserversock

int main() {
    try {
        auto app = std::make_shared<qorvel::syncserversock::TestSyncServerSock>();
        app->run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
