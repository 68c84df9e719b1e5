// Key pools of the sealed UDP socket and the key list that one side hands to the other in the
// handshake. An EncryptionKeyPool is a handle: copies share one list of slots and one `current`
// index behind a mutex, and every operation is one step under it. The pool is used circularly:
// a rotation moves to the next slot and refills the slot it retired.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik_net/sockets/encrypted_udp/cipher_key.h"

namespace sorvik_net::sockets::encrypted_udp::encryption_keys {

// A pool's keys in slot order, as handed over, written and read.
struct SharedKeyPool {
  std::vector<CipherKey> keys;
  friend bool operator==(const SharedKeyPool&, const SharedKeyPool&) = default;
};

// Why a key list was refused; the text names what was wrong.
struct KeyListError {
  std::string message;
  friend bool operator==(const KeyListError&, const KeyListError&) = default;
};

// Compact JSON: [{"Aes256":[12,200,...]},...], no whitespace anywhere.
std::string to_json(const SharedKeyPool& pool);
// Accepts any JSON whitespace; refuses the whole list when any key does not match the form. An
// empty array parses to an empty list (installing it is refused elsewhere).
std::expected<SharedKeyPool, KeyListError> parse_key_list(std::string_view json);

class EncryptionKeyPool {
 public:
  // `size` fresh keys of `cipher`; a size below 2 is a programming error (throws std::logic_error
  // "Pool size should be 2 or larger").
  static EncryptionKeyPool create(std::size_t size, Cipher cipher);
  // Slots := the list, current := 0, the pool's kind := the first key's. An empty list throws
  // std::logic_error "Can't create an EncryptedKeyPool with 0 key vector".
  static EncryptionKeyPool from_keys(std::vector<CipherKey> keys);
  static EncryptionKeyPool from_shared(SharedKeyPool shared) { return from_keys(std::move(shared.keys)); }

  Cipher cipher() const { return cipher_; }
  CipherKey current_key() const;
  // The key of the slot after `current` (what a rotation would make current), without rotating.
  CipherKey following_key() const;
  // Advances `current` (modulo the slot count) and refills the retired slot with `replacement`,
  // or with a fresh key of the pool's kind, which is then returned.
  std::optional<CipherKey> next_key(std::optional<CipherKey> replacement = std::nullopt) const;
  // Slots := the list, current := 0. The caller must not pass an empty list.
  void replace_with_shared(SharedKeyPool shared) const;
  // Slots := the list, current unchanged; the caller passes at least current + 1 keys.
  void replace_keys(std::vector<CipherKey> keys) const;
  SharedKeyPool shareable_keys() const;
  std::vector<CipherKey> all_keys() const;
  std::size_t current_index() const;

 private:
  struct InnerPool {
    std::mutex mutex;
    std::vector<CipherKey> keys;
    std::size_t current = 0;
  };
  EncryptionKeyPool(std::shared_ptr<InnerPool> inner, Cipher cipher) : inner_(std::move(inner)), cipher_(cipher) {}

  std::shared_ptr<InnerPool> inner_;
  Cipher cipher_;
};

}  // namespace sorvik_net::sockets::encrypted_udp::encryption_keys
