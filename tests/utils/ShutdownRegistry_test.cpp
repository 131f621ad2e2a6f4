#include "utils/ShutdownRegistry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "utils/Terminator.h"

namespace norvane::utils {
namespace {

struct Once : Terminable {
    int asked = 0;
    bool terminate() override { return ++asked > 0; }
};

// runAll happens once per process: the whole sequence is one test.
TEST(ShutdownRegistryTest, RunsHooksOnceInOrderIncludingTerminator) {
    std::vector<int> order;
    auto obj = std::make_shared<Once>();
    Terminator::add(obj);  // registers the termination run on first use
    ShutdownRegistry::add([&] { order.push_back(1); });
    ShutdownRegistry::add([] { throw std::runtime_error("failing hook"); });
    ShutdownRegistry::add([&] { order.push_back(3); });
    EXPECT_FALSE(ShutdownRegistry::hasRun());
    ShutdownRegistry::runAll();
    ShutdownRegistry::runAll();
    EXPECT_TRUE(ShutdownRegistry::hasRun());
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_EQ(obj->asked, 1);
    EXPECT_EQ(Terminator::weakCount(), 0u);
    ShutdownRegistry::add([&] { order.push_back(4); });  // too late
    ShutdownRegistry::runAll();
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace norvane::utils
