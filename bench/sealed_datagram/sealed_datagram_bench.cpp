// Seal and open throughput for full 1436-byte datagram packets (1466 bytes sealed). "Direct" is
// GnuTLS's AEAD on the same plaintext into a fresh n + 30 buffer, the least any sealing can cost;
// the wrapper adds the nonce counter, the layout, the replay window and the copies.
#include <benchmark/benchmark.h>

#include <gnutls/crypto.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sorvik_net/sockets/encrypted_udp.h"
#include "sorvik_utils/log.h"

namespace {

namespace eu = sorvik_net::sockets::encrypted_udp;
using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kPacket = 1436;
constexpr std::size_t kBatch = 1024;  // fresh datagrams for the opening side before its window is reset

gnutls_cipher_algorithm_t algorithm(eu::Cipher c) {
  return c == eu::Cipher::Aes128   ? GNUTLS_CIPHER_AES_128_GCM
         : c == eu::Cipher::Aes256 ? GNUTLS_CIPHER_AES_256_GCM
                                   : GNUTLS_CIPHER_CHACHA20_POLY1305;
}

struct Pair {
  std::unique_ptr<eu::EncryptedUdpSocket> a, b;
  explicit Pair(eu::Cipher cipher) {
    sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
    auto sockets = sorvik_net::sockets::connected_socket::loopback_pair();
    a = eu::EncryptedUdpSocket::create(std::move(sockets->first), eu::SealingOptions{.pool_cipher = cipher});
    b = eu::EncryptedUdpSocket::create(std::move(sockets->second), eu::SealingOptions{.pool_cipher = cipher});
    (void)b->rekey_recv_pool(a->shared_send_key_pool());
  }
};

void BM_SealWrapper(benchmark::State& state) {
  Pair pair(static_cast<eu::Cipher>(state.range(0)));
  const Bytes plain(kPacket, 0x5a);
  for (auto _ : state) {
    auto sealed = pair.a->encrypt_data(plain);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPacket));
}

void BM_SealDirect(benchmark::State& state) {
  const auto cipher = static_cast<eu::Cipher>(state.range(0));
  const auto key = eu::CipherKey::generate(cipher);
  gnutls_datum_t datum{const_cast<unsigned char*>(key.bytes().data()), static_cast<unsigned>(key.bytes().size())};
  gnutls_aead_cipher_hd_t handle = nullptr;
  gnutls_aead_cipher_init(&handle, algorithm(cipher), &datum);
  const Bytes plain(kPacket, 0x5a);
  std::uint64_t counter = 0;
  for (auto _ : state) {
    Bytes out(kPacket + eu::kSealOverhead);
    std::uint8_t nonce[12] = {};
    std::memcpy(nonce, &counter, sizeof counter);
    ++counter;
    size_t len = out.size() - eu::kHeaderLen;
    gnutls_aead_cipher_encrypt(handle, nonce, 12, nullptr, 0, 16, plain.data(), plain.size(), out.data() + 14, &len);
    benchmark::DoNotOptimize(out);
  }
  gnutls_aead_cipher_deinit(handle);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPacket));
}

void BM_OpenWrapper(benchmark::State& state) {
  Pair pair(static_cast<eu::Cipher>(state.range(0)));
  const Bytes plain(kPacket, 0x5a);
  std::vector<Bytes> sealed;
  for (std::size_t i = 0; i < kBatch; ++i) sealed.push_back(*pair.a->encrypt_data(plain));
  const auto key = pair.a->shared_send_key_pool().keys[0];
  std::size_t i = 0;
  for (auto _ : state) {
    auto opened = pair.b->decrypt_data(sealed[i]);
    benchmark::DoNotOptimize(opened);
    if (++i == kBatch) {
      i = 0;
      pair.b->rekey_recv(key);  // forget the nonces so the same datagrams open again
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPacket));
}

void BM_OpenDirect(benchmark::State& state) {
  Pair pair(static_cast<eu::Cipher>(state.range(0)));
  const Bytes plain(kPacket, 0x5a);
  const Bytes datagram = *pair.a->encrypt_data(plain);
  const auto key = pair.a->shared_send_key_pool().keys[0];
  gnutls_datum_t datum{const_cast<unsigned char*>(key.bytes().data()), static_cast<unsigned>(key.bytes().size())};
  gnutls_aead_cipher_hd_t handle = nullptr;
  gnutls_aead_cipher_init(&handle, algorithm(key.cipher()), &datum);
  for (auto _ : state) {
    Bytes out(kPacket);
    size_t len = out.size();
    const int rc = gnutls_aead_cipher_decrypt(handle, datagram.data(), 12, nullptr, 0, 16, datagram.data() + 14,
                                              datagram.size() - 14, out.data(), &len);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out);
  }
  gnutls_aead_cipher_deinit(handle);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPacket));
}

// On a loaded machine the fastest repetition is the one least disturbed; run with
// --benchmark_repetitions and --benchmark_enable_random_interleaving and compare the minima.
void ciphers(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->ArgName("cipher");
  for (int c : {0, 1, 2}) b->Arg(c);  // Aes128, Aes256, ChaCha
}

BENCHMARK(BM_SealDirect)->Apply(ciphers);
BENCHMARK(BM_SealWrapper)->Apply(ciphers);
BENCHMARK(BM_OpenDirect)->Apply(ciphers);
BENCHMARK(BM_OpenWrapper)->Apply(ciphers);

}  // namespace
