// One AEAD key ready for use: the algorithm of a CipherKey's kind set up in GnuTLS. Sealing
// writes ciphertext and the 16-byte tag; opening checks the tag before giving any plaintext.
// The sealed socket passes no associated data. A handle is used by one thread at a time (each socket handle owns its own).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "sorvik_net/sockets/encrypted_udp/cipher_key.h"

struct api_aead_cipher_hd_st;  // GnuTLS's AEAD handle, kept out of this header

namespace sorvik_net::sockets::encrypted_udp {

using Nonce = std::array<std::uint8_t, kNonceLen>;
// A nonce where it lies, in a Nonce or in a datagram's prefix.
using NonceView = std::span<const std::uint8_t, kNonceLen>;

class AeadKey {
 public:
  // A key GnuTLS refuses cannot occur (the length always matches the kind); it throws
  // std::logic_error.
  explicit AeadKey(const CipherKey& key);
  AeadKey(AeadKey&&) noexcept = default;
  AeadKey& operator=(AeadKey&&) noexcept = default;
  ~AeadKey();

  Cipher cipher() const { return cipher_; }
  // Writes plaintext.size() + 16 bytes to `out`; false when the library refuses.
  bool seal(NonceView nonce, std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out,
            std::span<const std::uint8_t> associated = {});
  // `sealed` is ciphertext then tag; writes sealed.size() - 16 bytes to `out`. False when the
  // input is shorter than a tag or the tag does not verify (nothing usable is left in `out`).
  bool open(NonceView nonce, std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out,
            std::span<const std::uint8_t> associated = {});

 private:
  struct Deleter {
    void operator()(api_aead_cipher_hd_st* handle) const;
  };
  Cipher cipher_;
  std::unique_ptr<api_aead_cipher_hd_st, Deleter> handle_;
};

}  // namespace sorvik_net::sockets::encrypted_udp
