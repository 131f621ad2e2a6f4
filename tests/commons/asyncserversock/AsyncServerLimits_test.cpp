// The accept loop under a descriptor shortage: it backs off and reports once instead of
// spinning, and serves the waiting clients once descriptors are free again.
#include "AsyncServerTestSupport.h"
#include "commons/asyncserversock/AsyncServerSock.h"
#include "support/DiagnosticsCapture.h"
#include "support/LoopbackTools.h"
#include "support/WaitHelpers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace qorvel::asyncserversock;
using qorvel::commons::qvBString;

// UBSan checks each new dynamic type through a pipe, which it cannot open while no descriptor
// is free, and then reports a false fault: this test runs in the TSan build only.
extern "C" void __ubsan_handle_dynamic_type_cache_miss_abort() __attribute__((weak));

TEST(AsyncServerSockFaults, AcceptBacksOffOnDescriptorShortage) {
    if (&__ubsan_handle_dynamic_type_cache_miss_abort != nullptr)
        GTEST_SKIP() << "UBSan's checks need free descriptors";
    norvane::testsupport::DiagnosticsCapture diag;
    auto rec = std::make_shared<norvane::testsupport::Recorder>();
    rec->onData = [](const norvane::testsupport::Recorder::Conn& c, qvBString& d) {
        c->sendData(d);
    };
    auto srv = AsyncServerSock::create(0, rec, norvane::testsupport::loopbackAddress(), 1, 50);
    int port = srv->getLocalAddress().port();
    srv->init();
    // Client sockets made before the limit drops; they connect into the backlog afterwards.
    std::vector<std::unique_ptr<norvane::testsupport::LoopbackClient>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(std::make_unique<norvane::testsupport::LoopbackClient>());
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (auto& c : clients)
        ASSERT_TRUE(c->connect(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    std::string reports = diag.text();
    const std::string report =
        "INTERNALERROR:qorvel::netcore::IOException\naccept: Too many open files";
    size_t n = 0;
    for (size_t p = reports.find(report); p != std::string::npos; p = reports.find(report, p + 1))
        ++n;
    // One report for the run of failures, not one per spin.
    EXPECT_EQ(n, 1u) << reports.substr(0, 2000);
    for (auto& c : clients) {
        c->send("ping");
        EXPECT_EQ(c->receive(4), "ping");
    }
    srv->shutdown();
    EXPECT_TRUE(srv->awaitThreadsEnded(2000));
}
