#include "support/TempDir.h"
#include "support/WaitHelpers.h"

#include "commons/ByRefByteArray.h"
#include "commons/SimpleMemoryCounters.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelSettings.h"
#include "commons/qorvelSystemObject.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace qorvel::commons;

namespace qvcounted {
class Widget : public qorvelCounted<Widget> {};
class Other : public qorvelCounted<Other> {};
// Derived in two steps, through the singleton marker.
class Kicker : public qorvelCounted<Kicker, qorvelSystemPublicSingletonObject> {};
class Named : public qorvelSystemObject {
public:
    Named() : qorvelSystemObject(std::string("Named.Explicitly")) {}
};
}  // namespace qvcounted

namespace {

using norvane::testsupport::readFile;

int countOf(const char* name) {
    return SimpleMemoryCounters::getObj().getCounter(std::string(name)).getNoOfObjects();
}

// The whole scenario runs in a fresh child process with its own working directory, so that the
// report file lands there and its absence before the first counted object can be checked.
void countingScenario() {
    using namespace qvcounted;
    norvane::testsupport::TempDir dir;
    std::filesystem::current_path(dir.path());
    qorvelSettings::initByApp(false, std::nullopt);
    qorvelComn::setOutputWriter([](std::string_view) {});
    qorvelComn::ierr("library use without counted objects");
    qorvelSettings::getObj();
    if (SimpleMemoryCounters::exists() || std::filesystem::exists("simplememorycounters"))
        std::_Exit(2);

    {
        Widget a, b, c;
        Other o;
        Kicker k;
        Named n;
        ByRefByteArray holder;
        {
            Widget copy = a;
            (void)copy;
        }
        if (!SimpleMemoryCounters::exists())
            std::_Exit(3);
        auto* heap = new Widget();
        delete heap;
        if (countOf("qvcounted::Widget") != 3)
            std::_Exit(4);
        if (countOf("qvcounted::Kicker") != 1)
            std::_Exit(5);
        if (countOf("Named.Explicitly") != 1)
            std::_Exit(6);
        if (k.countedClassName() != "qvcounted::Kicker")
            std::_Exit(7);
        if (holder.countedClassName() != "qorvel::commons::ByRefByteArray")
            std::_Exit(8);
    }
    if (countOf("qvcounted::Widget") != 0 || countOf("qvcounted::Other") != 0)
        std::_Exit(9);
    if (countOf("qorvel::commons::qorvelSystemPublicSingletonObject") != 0)
        std::_Exit(10);

    // The report thread writes the file at once after it starts; it may be caught between
    // creating the file and writing it, so wait for the report itself.
    std::string report;
    if (!norvane::testsupport::eventually([&] {
            report = std::filesystem::exists("simplememorycounters")
                         ? readFile("simplememorycounters")
                         : std::string();
            return report.find("] MemReport:\r\n") != std::string::npos;
        }))
        std::_Exit(11);
    if (report.front() != '[')
        std::_Exit(12);
    StringList lines = SimpleMemoryCounters::getObj().getStatus();
    bool found = lines.findCaseSensitive(std::string("   qvcounted::Widget:  0")) > 0;
    if (!found)
        std::_Exit(13);
    std::filesystem::current_path("/");
    std::_Exit(0);
}

}  // namespace

TEST(qorvelSystemObjectDeathTest, CountsPerConcreteClassAndReportsOnlyOnceUsed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(countingScenario(), ::testing::ExitedWithCode(0), "");
}
