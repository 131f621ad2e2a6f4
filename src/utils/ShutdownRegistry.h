#pragma once

#include <functional>

namespace norvane::utils {

// The process's shutdown hooks. runAll() runs every registered hook once, in registration
// order, on the calling thread; a program that ends with std::_Exit calls it first. It is also
// run at normal process exit (std::exit or return from main) when nobody ran it before.
class ShutdownRegistry {
public:
    ShutdownRegistry() = delete;

    static void add(std::function<void()> hook);
    static void runAll();
    static bool hasRun();
};

}  // namespace norvane::utils
