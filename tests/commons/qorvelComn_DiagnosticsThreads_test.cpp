// Threaded behaviour of the settings and the diagnostics (run under TSan too).
#include "support/DiagnosticsCapture.h"
#include "support/TempDir.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelSettings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace qorvel::commons;

namespace {

constexpr int kThreads = 16;

// Runs body(0) to body(n-1) on n threads that start as close together as possible, and returns
// once all have finished. The body may capture locals by reference, because the threads are joined
// before the caller goes on.
void runTogether(int n, const std::function<void(int)>& body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // This is a start barrier: no body runs until the last thread has counted itself in.
            // Without it the early threads could finish before the late ones exist, and little
            // would race.
            while (ready.load() < n)
                std::this_thread::yield();
            body(t);
        });
    }
    for (auto& th : threads)
        th.join();
}

}  // namespace

// Sixteen threads write through the real standard output; every line comes out whole.
TEST(DiagnosticsThreads, LinesNeverInterleaveOnStandardOutput) {
    // A settings object made without a file has internal errors switched on, so the ierr lines
    // below are written.
    qorvelSettings::initByApp(false, std::nullopt);
    norvane::testsupport::TempDir dir;
    std::string outPath = (dir.path() / "out.txt").string();
    // Text still buffered in stdout would otherwise be flushed into the file after descriptor 1
    // has been redirected.
    std::fflush(stdout);
    // Keeps the real standard output open so that it can be put back after the run.
    int saved = ::dup(1);
    int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 1);
    ::close(fd);

    constexpr int kLines = 200;
    // A long payload makes a torn or mixed line show up in the length and content checks below.
    const std::string payload(300, 'p');
    runTogether(kThreads, [&](int t) {
        for (int i = 0; i < kLines; ++i) {
            std::string m = "t" + std::to_string(t) + "-" + std::to_string(i) + ":" + payload;
            if (i % 3 == 0)
                qorvelComn::ierr(m);
            else if (i % 3 == 1)
                qorvelComn::iwarn(m);
            else
                qorvelComn::printToOut(m);
        }
    });
    // The flush has to come before descriptor 1 is restored, or the last buffered lines would miss
    // the file.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);

    std::ifstream in(outPath);
    std::string line;
    std::set<std::string> seen;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        // "[" + 20-character stamp + "] INTERNALERROR:" or "] WARN:", or nothing, then the message.
        std::string body = line;
        // The bracket is at index 0 and the stamp takes 1 to 20, so "] " stands at 21 and the text
        // starts at 23. Lines from printToOut start with "t" and skip this block.
        if (line.rfind("[", 0) == 0) {
            ASSERT_GT(line.size(), 23u);
            EXPECT_EQ(line.substr(21, 2), "] ");
            body = line.substr(23);
            if (body.rfind("INTERNALERROR:", 0) == 0)
                body = body.substr(14);
            else if (body.rfind("WARN:", 0) == 0)
                body = body.substr(5);
            else
                ADD_FAILURE() << line.substr(0, 80);
        }
        EXPECT_EQ(body.front(), 't') << line.substr(0, 80);
        // From the colon to the end there must be 301 characters, the colon and the 300 of the
        // payload. Two messages run together would give more, a cut one fewer.
        EXPECT_EQ(body.size() - body.find(':'), payload.size() + 1) << line.substr(0, 80);
        EXPECT_EQ(body.substr(body.find(':') + 1), payload);
        seen.insert(body);
    }
    // 16 threads times 200 lines gives 3200. The count finds lost or split lines; the set size
    // finds a message written twice in place of another.
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// The first use of the settings races between direct getObj calls and diagnostic lines; a
// load failure reports while the settings lock is held. Nothing waits on anything, exactly one
// load report is written, and it comes first.
TEST(DiagnosticsThreads, FirstUseFromManyThreads) {
    norvane::testsupport::DiagnosticsCapture capture;
    norvane::testsupport::TempDir dir;
    std::string missing = (dir.path() / "none.conf").string();
    for (int round = 0; round < 20; ++round) {
        capture.clear();
        // Drops the current instance, so that each round races for the first use again, with a
        // file that cannot be loaded.
        qorvelSettings::initByApp(true, missing);
        std::vector<qorvelSettings*> got(kThreads);
        runTogether(kThreads, [&](int t) {
            // Four ways to reach the settings first: directly, through an error line, through a
            // debug line, and after a warning. With 16 threads each way is taken by four of them.
            switch (t % 4) {
                case 0:
                    got[t] = qorvelSettings::getObj().get();
                    break;
                case 1:
                    qorvelComn::ierr("line");
                    got[t] = qorvelSettings::getObj().get();
                    break;
                case 2:
                    qorvelComn::debugMessage("off");
                    got[t] = &qorvelSettings::current();
                    break;
                default:
                    qorvelComn::iwarn("w");
                    got[t] = qorvelSettings::getObj().get();
                    break;
            }
        });
        // Whichever thread created the instance, the others must have received the same one.
        for (auto* p : got)
            EXPECT_EQ(p, got[0]);
        auto lines = capture.lines();
        int reports = 0;
        for (const auto& l : lines)
            reports += l.find("Error loading settings from") != std::string::npos;
        EXPECT_EQ(reports, 1);
        // Warnings do not look at the settings; of the other lines the report comes first.
        std::vector<std::string> gated;
        for (const auto& l : lines) {
            // A warning may therefore be written before the load has even started, so it says
            // nothing about the order.
            if (l.find("] WARN:") == std::string::npos)
                gated.push_back(l);
        }
        ASSERT_FALSE(gated.empty());
        EXPECT_NE(gated[0].find("Error loading settings from " + missing), std::string::npos)
            << gated[0];
    }
}

// Readers keep using instances that initByApp drops while they hold them.
TEST(DiagnosticsThreads, DroppedInstancesStayValid) {
    qorvelSettings::initByApp(false, std::nullopt);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Holding the result keeps this instance usable while the main thread replaces it.
                // The call to current() below may already return a newer one.
                auto held = qorvelSettings::getObj();
                held->gNodeID.fetch_add(1);
                if (qorvelSettings::current().gShowInternalErrors.load())
                    reads.fetch_add(1);
                EXPECT_TRUE(held->gShowInternalErrors.load());
            }
        });
    }
    // Replaces the instance at least 500 times and goes on until the readers have counted 1000
    // reads. The limit of a million rounds ends the loop even if the readers hardly get to run.
    for (int i = 0; i < 1000000 && (i < 500 || reads.load() < 1000); ++i) {
        qorvelSettings::initByApp(false, std::nullopt);
    }
    stop = true;
    for (auto& th : readers)
        th.join();
    EXPECT_GT(reads.load(), 0);
}
