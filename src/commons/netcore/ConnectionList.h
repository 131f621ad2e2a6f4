// The open connections of a server, in order of acceptance. Any thread may use it; the
// removal writes the debug line "<n> instances remaining" under the list's lock.
#pragma once

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qvThreadSafety.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace qorvel::netcore {

template <class T>
class ConnectionList {
public:
    void add(std::shared_ptr<T> item) {
        commons::qvLockGuard g(gLock);
        gItems.push_back(std::move(item));
    }
    // Removes it (nothing when absent) and writes the debug line.
    void remove(const T* item) {
        commons::qvLockGuard g(gLock);
        auto it = std::find_if(gItems.begin(), gItems.end(),
                               [&](const auto& p) { return p.get() == item; });
        if (it != gItems.end())
            gItems.erase(it);
        commons::qorvelComn::deb(std::to_string(gItems.size()) + " instances remaining");
    }
    // A copy to walk without the lock (the walk's calls remove entries).
    [[nodiscard]] std::vector<std::shared_ptr<T>> snapshot() const {
        commons::qvLockGuard g(gLock);
        return gItems;
    }
    [[nodiscard]] size_t size() const {
        commons::qvLockGuard g(gLock);
        return gItems.size();
    }

private:
    mutable commons::qvMutex gLock;
    std::vector<std::shared_ptr<T>> gItems QV_GUARDED_BY(gLock);
};

}  // namespace qorvel::netcore
