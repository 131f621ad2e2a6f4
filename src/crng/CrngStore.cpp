/*
 * Ignores the database handle it is given and answers every lookup with null.
 */
#include "crng/CrngStore.h"

namespace norvane::crng {

CrngStore::CrngStore(ks::SqliteDb*) {}

std::shared_ptr<Crng25519::Key> CrngStore::getKey(std::span<const uint8_t>) {
    return nullptr;
}

}  // namespace norvane::crng
