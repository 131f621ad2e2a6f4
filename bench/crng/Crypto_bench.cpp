/*
 * Times Curve25519 key agreement, signing and verification of a 200-byte message, and the
 * encryption of that message with a salt, with libsodium rows beside the library's own and an
 * OpenSSL row for key agreement. The three key-agreement rows take one scalar and one point from
 * inputs(), so they work on the same numbers. The other rows make fresh keys before their timed
 * loop, so key generation is not in the result.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <vector>

#include "crng/Crng25519.h"
#include "crng/CrngPacket.h"
#include "kurvo/Curve25519.h"

namespace {

using norvane::crng::Crng25519;
using norvane::crng::CrngPacket;
using norvane::kurvo::Curve25519;
using B32 = std::array<uint8_t, 32>;

struct Inputs {
    B32 k{}, u{};
    Inputs() {
        if (sodium_init() < 0)
            std::abort();
        randombytes_buf(k.data(), k.size());
        // libsodium and OpenSSL clamp the scalar inside their own X25519 calls; clamping it here
        // lets core() start from the same scalar as they use.
        Curve25519::clamp(k);
        B32 b{};
        randombytes_buf(b.data(), b.size());
        // libsodium clamps its own copy of b, so u is a real public key and not just 32 random
        // bytes.
        crypto_scalarmult_curve25519_base(u.data(), b.data());
    }
};
// Built on the first call; callers fetch it before their loop, which keeps the random draws out of
// the timing.
const Inputs& inputs() {
    static Inputs in;
    return in;
}

void BM_Core(benchmark::State& st) {
    const auto& in = inputs();
    B32 out{};
    for (auto _ : st) {
        Curve25519::core(out, {}, in.k, in.u);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Core);

void BM_SodiumX25519(benchmark::State& st) {
    const auto& in = inputs();
    B32 out{};
    for (auto _ : st) {
        benchmark::DoNotOptimize(
            crypto_scalarmult_curve25519(out.data(), in.k.data(), in.u.data()));
    }
}
BENCHMARK(BM_SodiumX25519);

void BM_OpenSslX25519(benchmark::State& st) {
    const auto& in = inputs();
    EVP_PKEY* priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, in.k.data(), 32);
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, in.u.data(), 32);
    B32 out{};
    for (auto _ : st) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(priv, nullptr);
        EVP_PKEY_derive_init(ctx);
        EVP_PKEY_derive_set_peer(ctx, peer);
        // In and out: the room in the buffer before the call, the length written after it, so it
        // is set again for each derivation.
        size_t n = out.size();
        EVP_PKEY_derive(ctx, out.data(), &n);
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(out);
    }
    EVP_PKEY_free(priv);
    EVP_PKEY_free(peer);
}
BENCHMARK(BM_OpenSslX25519);

const std::vector<uint8_t> kMsg(200, 0x5a);

void BM_KeySign(benchmark::State& st) {
    auto key = Crng25519::Key::newEphemeral();
    std::vector<uint8_t> sig(64);
    for (auto _ : st) {
        key->sign(kMsg, 0, static_cast<int32_t>(kMsg.size()), sig, 0);
        benchmark::DoNotOptimize(sig);
    }
}
BENCHMARK(BM_KeySign);

void BM_SodiumSign(benchmark::State& st) {
    unsigned char pk[32], sk[64], sig[64];
    crypto_sign_keypair(pk, sk);
    for (auto _ : st) {
        crypto_sign_detached(sig, nullptr, kMsg.data(), kMsg.size(), sk);
        benchmark::DoNotOptimize(sig);
    }
}
BENCHMARK(BM_SodiumSign);

void BM_KeyVerify(benchmark::State& st) {
    auto key = Crng25519::Key::newEphemeral();
    // Holds only the exported public half, as a receiver of the signature would.
    Crng25519::Key pub(128);
    pub.setPublicEd(key->exportRawPubKey(), 0);
    std::vector<uint8_t> sig(64);
    key->sign(kMsg, 0, static_cast<int32_t>(kMsg.size()), sig, 0);
    for (auto _ : st)
        benchmark::DoNotOptimize(pub.verify(kMsg, 0, static_cast<int32_t>(kMsg.size()), sig, 0));
}
BENCHMARK(BM_KeyVerify);

void BM_SodiumVerify(benchmark::State& st) {
    unsigned char pk[32], sk[64], sig[64];
    crypto_sign_keypair(pk, sk);
    crypto_sign_detached(sig, nullptr, kMsg.data(), kMsg.size(), sk);
    for (auto _ : st) {
        benchmark::DoNotOptimize(crypto_sign_verify_detached(sig, kMsg.data(), kMsg.size(), pk));
    }
}
BENCHMARK(BM_SodiumVerify);

void BM_EncryptSalt200(benchmark::State& st) {
    auto sender = Crng25519::Key::newEphemeral();
    auto recipient = Crng25519::Key::newEphemeral();
    // The recipient is known to the encryption by its public key alone; the sender's key is passed
    // whole.
    Crng25519::Key cert(128);
    cert.setPublicEd(recipient->exportRawPubKey(), 0);
    std::vector<uint8_t> salt(16, 3);
    for (auto _ : st)
        benchmark::DoNotOptimize(CrngPacket::encryptSalt(kMsg, salt, *sender, cert));
}
BENCHMARK(BM_EncryptSalt200);

}  // namespace

BENCHMARK_MAIN();
