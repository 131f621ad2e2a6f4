#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "crng/Crng25519.h"

namespace norvane::ks {
class SqliteDb;
}

namespace norvane::crng {

// A store that finds keys by their 16-byte id: a stub that keeps nothing and finds none.
class CrngStore {
public:
    explicit CrngStore(ks::SqliteDb* db);
    std::shared_ptr<Crng25519::Key> getKey(std::span<const uint8_t> id);
};

}  // namespace norvane::crng
