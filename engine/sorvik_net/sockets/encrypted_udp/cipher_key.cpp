/*
 * Turns cipher kinds into names, key lengths and key values, and back from text or raw bytes. Keys
 * come either from the GnuTLS random source or from bytes whose length was checked against the
 * kind. The variant alternative chosen here is what later tells a key's kind, so each switch must
 * pair a kind with its own struct.
 */
#include "sorvik_net/sockets/encrypted_udp/cipher_key.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace sorvik_net::sockets::encrypted_udp {

std::string_view cipher_name(Cipher cipher) {
  switch (cipher) {
    case Cipher::Aes128: return "Aes128";
    case Cipher::Aes256: return "Aes256";
    case Cipher::ChaCha: return "ChaCha";
  }
  return "Aes256";
}

std::size_t key_len(Cipher cipher) { return cipher == Cipher::Aes128 ? 16 : 32; }

std::expected<Cipher, UnknownCipher> cipher_try_from(std::string_view text) {
  std::string lowered(text);
  // Lowers only A to Z by hand, so the result does not depend on the locale: "AES256" matches,
  // while "aes-256" does not.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (lowered == "aes128") return Cipher::Aes128;
  if (lowered == "aes256") return Cipher::Aes256;
  if (lowered == "chacha") return Cipher::ChaCha;
  return std::unexpected(UnknownCipher{});
}

namespace {
template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
  std::array<std::uint8_t, N> out{};
  // GNUTLS_RND_KEY: GnuTLS's per-thread generator for long-lived keys, seeded and reseeded from
  // the operating system.
  if (const int rc = gnutls_rnd(GNUTLS_RND_KEY, out.data(), out.size()); rc < 0) {
    throw std::runtime_error(std::string("random source failed: ") + gnutls_strerror(rc));
  }
  return out;
}
}  // namespace

CipherKey CipherKey::generate(Cipher cipher) {
  switch (cipher) {
    case Cipher::Aes128: return CipherKey(Aes128{random_bytes<16>()});
    case Cipher::Aes256: return CipherKey(Aes256{random_bytes<32>()});
    case Cipher::ChaCha: return CipherKey(ChaCha{random_bytes<32>()});
  }
  throw std::logic_error("unknown cipher");
}

std::expected<CipherKey, UnknownCipher> CipherKey::from_bytes(Cipher cipher, std::span<const std::uint8_t> bytes) {
  // The copy below has no bound of its own, so this check keeps it inside the array.
  if (bytes.size() != key_len(cipher)) return std::unexpected(UnknownCipher{});
  // Takes an empty key struct by value; its type picks both the array size and the variant
  // alternative.
  auto fill = [&](auto key) {
    std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
    return CipherKey(key);
  };
  switch (cipher) {
    case Cipher::Aes128: return fill(Aes128{});
    case Cipher::Aes256: return fill(Aes256{});
    case Cipher::ChaCha: return fill(ChaCha{});
  }
  return std::unexpected(UnknownCipher{});
}

// The span points into this key's own storage, so it must not outlive the key or be taken from a
// temporary that is then dropped.
std::span<const std::uint8_t> CipherKey::bytes() const {
  return std::visit([](const auto& k) { return std::span<const std::uint8_t>(k.bytes); }, value_);
}

std::string_view CipherKey::debug() const {
  switch (cipher()) {
    case Cipher::Aes128: return "Aes128(..)";
    case Cipher::Aes256: return "Aes256(..)";
    case Cipher::ChaCha: return "ChaCha(..)";
  }
  return "CipherKey(..)";
}

}  // namespace sorvik_net::sockets::encrypted_udp
