// The AEAD cipher kinds of sealed datagrams and the key value that names its own kind. Keys are
// drawn from GnuTLS's key-level random source, live only in memory and in the handshake's key
// list, and are never written to a log: their debug text names the kind only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>

namespace sorvik_net::sockets::encrypted_udp {

// One-byte kind of AEAD algorithm; every kind uses a 12-byte nonce and a 16-byte tag.
enum class Cipher : std::uint8_t { Aes128 = 0, Aes256 = 1, ChaCha = 2 };

inline constexpr std::size_t kNonceLen = 12;
inline constexpr std::size_t kTagLen = 16;

// "Aes128", "Aes256", "ChaCha".
std::string_view cipher_name(Cipher cipher);
std::size_t key_len(Cipher cipher);

struct UnknownCipher {
  friend bool operator==(UnknownCipher, UnknownCipher) = default;
};
// The text lowered to small letters must be exactly "aes128", "aes256" or "chacha".
std::expected<Cipher, UnknownCipher> cipher_try_from(std::string_view text);

// A key of one of the three kinds, carrying its bytes; a plain value.
class CipherKey {
 public:
  struct Aes128 { std::array<std::uint8_t, 16> bytes{}; friend bool operator==(const Aes128&, const Aes128&) = default; };
  struct Aes256 { std::array<std::uint8_t, 32> bytes{}; friend bool operator==(const Aes256&, const Aes256&) = default; };
  struct ChaCha { std::array<std::uint8_t, 32> bytes{}; friend bool operator==(const ChaCha&, const ChaCha&) = default; };
  using Value = std::variant<Aes128, Aes256, ChaCha>;

  explicit CipherKey(Value value) : value_(value) {}
  // A fresh random key of the kind. A failing random source is fatal (throws std::runtime_error).
  static CipherKey generate(Cipher cipher);
  // The key of `cipher` holding exactly `bytes` (16 or 32 of them as the kind needs), or nothing.
  static std::expected<CipherKey, UnknownCipher> from_bytes(Cipher cipher, std::span<const std::uint8_t> bytes);

  Cipher cipher() const { return static_cast<Cipher>(value_.index()); }
  std::span<const std::uint8_t> bytes() const;
  const Value& value() const { return value_; }
  // "Aes256(..)": never the key bytes.
  std::string_view debug() const;

  friend bool operator==(const CipherKey&, const CipherKey&) = default;

 private:
  Value value_;
};

inline CipherKey generate_key(Cipher cipher) { return CipherKey::generate(cipher); }

}  // namespace sorvik_net::sockets::encrypted_udp
