/*
 * Runs four encrypting threads against one shared certificate while a fifth keeps setting the
 * master key that the others read and verify with. The main thread prepares the keys and the
 * signature first, and inspects the ciphertexts after joining. Decrypting with the peer's own key
 * shows that each thread saw a complete public form.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "crng/Crng25519.h"
#include "crng/CrngPacket.h"

namespace norvane::crng {
namespace {

using Key = Crng25519::Key;

// A certificate read by several threads fills its lazy public forms once, without races; the
// replaceable certifier key is read while another thread replaces it.
TEST(KeySharing, LazyFormsAndMasterAcrossThreads) {
    auto peer = Key::newEphemeral();
    auto cert = std::make_shared<Key>(128);
    // The certificate receives just the peer's public key, so decryption below has to use peer.
    cert->setPublicEd(peer->exportRawPubKey(), 0);
    std::vector<std::shared_ptr<Key>> senders;
    for (int i = 0; i < 4; ++i)
        senders.push_back(Key::newEphemeral());
    auto certifier = Key::newEphemeral();
    Crng25519::setMaster(certifier);
    const std::vector<uint8_t> msg(50, 1);
    std::vector<uint8_t> sig(64);
    certifier->sign(msg, 0, 50, sig, 0);

    // Sized before the threads start, so each one writes its own element without a lock.
    std::vector<std::vector<uint8_t>> outs(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            outs[i] = CrngPacket::encryptSalt(msg, std::vector<uint8_t>(16, 1), *senders[i], *cert);
            for (int j = 0; j < 3; ++j)
                EXPECT_TRUE(Crng25519::master()->verify(msg, 0, 50, sig, 0));
        });
    }
    threads.emplace_back([&] {
        for (int j = 0; j < 3; ++j)
            Crng25519::setMaster(certifier);
    });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(CrngPacket::decryptSalt(outs[i], std::vector<uint8_t>(16, 1), *senders[i], *peer),
                  msg);
    }
    // The master outlives this test, so it is cleared for those that follow.
    Crng25519::setMaster(nullptr);
}

}  // namespace
}  // namespace norvane::crng
