#include "crng/CrngKS.h"
#include "commons/qvLifetime.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace norvane::crng {

namespace {

// Never destroyed: threads still running at exit may read it.
struct Registry {
    std::mutex lock;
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
    std::lock_guard<std::mutex> g(r.lock);
    if (r.ks.load())
        throw std::runtime_error("Key store already registered");
    r.ks.store(std::move(ks));
}

}  // namespace norvane::crng
