#include "crng/CrngKS.h"
#include "commons/qvLifetime.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace norvane::crng {

namespace {

// Never destroyed: threads still running at exit may read it.
struct Registry {
    // Serialises registration; readers load ks without it.
    qorvel::commons::qvMutex lock;
    std::atomic<std::shared_ptr<CrngKS>> ks;
};

Registry& registry() {
    return qorvel::commons::qvSingleton<Registry>();
}

}  // namespace

std::shared_ptr<CrngKS> CrngKS::getKS() {
    std::shared_ptr<CrngKS> ks = registry().ks.load();
    if (!ks)
        throw std::runtime_error("Key store not registered");
    return ks;
}

void CrngKS::registerKS(std::shared_ptr<CrngKS> ks) {
    Registry& r = registry();
    qorvel::commons::qvLockGuard g(r.lock);
    if (r.ks.load())
        throw std::runtime_error("Key store already registered");
    r.ks.store(std::move(ks));
}

}  // namespace norvane::crng
