#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "crng/Crng25519.h"

namespace norvane::crng {

// A process-wide key store: one instance can be registered per process.
class CrngKS {
public:
    virtual ~CrngKS() = default;

    // The key record stored under the id, or nullptr.
    virtual std::shared_ptr<Crng25519::Key> getKey(int64_t id) = 0;
    virtual std::optional<std::vector<uint8_t>> getKeyData(int64_t id) = 0;
    // The own key, or nullptr.
    virtual std::shared_ptr<Crng25519::Key> getMyKey() = 0;
    virtual void putKey(Crng25519::Key& key, int64_t id) = 0;

    // The registered store; std::runtime_error "Key store not registered" when there is none.
    // Reads without a lock.
    static std::shared_ptr<CrngKS> getKS();
    // std::runtime_error "Key store already registered" when one is.
    static void registerKS(std::shared_ptr<CrngKS> ks);
};

}  // namespace norvane::crng
