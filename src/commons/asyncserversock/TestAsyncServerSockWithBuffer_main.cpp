// Exerciser of the delimiter adapter: listens on port 4444 (see ExerciserEndpoint for the
// overrides), answers each client's first token ended by "fu" with "Hi" and hangs up.
#include "commons/asyncserversock/AsyncServerSock.h"
#include "commons/asyncserversock/AsyncServerSockBufferedIncoming.h"
#include "commons/asyncserversock/AsyncServerSockExerciser.h"
#include "commons/netcore/NetExceptions.h"

namespace qorvel::asyncserversock {

class TestAsyncServerSockWithBuffer : public HiAndHangUpReceiver {
public:
    bool run() override {
        commons::qvBString fu;
        fu.addChar(u'f');
        fu.addChar(u'u');
        netcore::ExerciserEndpoint at = netcore::exerciserEndpoint(4444);
        try {
            gssb = std::make_shared<AsyncServerSockBufferedIncoming>(
                shared_from_this(), std::vector<commons::qvBString>{fu}, true);
            gss = AsyncServerSock::create(at.port, gssb, at.bindAddr, 1, 50);
            gss->init();
            return true;
        } catch (const netcore::IOException& e) {
            commons::qorvelComn::ierr(e);
            return false;
        }
    }
    [[nodiscard]] std::string dataLine(const std::string& text) const override {
        return "App received data '" + text + "'";
    }

private:
    std::shared_ptr<AsyncServerSock> gss;
    std::shared_ptr<AsyncServerSockBufferedIncoming> gssb;
};

}  // namespace qorvel::asyncserversock

int main() {
    return qorvel::asyncserversock::runExerciser<
        qorvel::asyncserversock::TestAsyncServerSockWithBuffer>();
}
