// Exerciser of the asynchronous server: listens on port 4444 (see ExerciserEndpoint for the
// overrides), answers each client's first chunk with "Hi" and hangs up.
#include "commons/asyncserversock/AsyncServerSock.h"
#include "commons/asyncserversock/AsyncServerSockExerciser.h"
#include "commons/netcore/NetExceptions.h"

namespace qorvel::asyncserversock {

class TestAsyncServerSock : public HiAndHangUpReceiver {
public:
    bool run() override {
        netcore::ExerciserEndpoint at = netcore::exerciserEndpoint(4444);
        try {
            gss = AsyncServerSock::create(at.port, shared_from_this(), at.bindAddr, 1, 50);
            gss->init();
            return true;
        } catch (const netcore::IOException& e) {
            commons::qorvelComn::ierr(e);
            return false;
        }
    }
    [[nodiscard]] std::string dataLine(const std::string& text) const override {
        return "App received data " + text;
    }

private:
    std::shared_ptr<AsyncServerSock> gss;
};

}  // namespace qorvel::asyncserversock

int main() {
    return qorvel::asyncserversock::runExerciser<qorvel::asyncserversock::TestAsyncServerSock>();
}
