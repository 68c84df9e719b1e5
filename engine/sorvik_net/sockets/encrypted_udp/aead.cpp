/*
 * Wraps one GnuTLS AEAD handle for sealing and opening datagrams. The constructor sets the handle
 * up from a key once, and later calls reuse it with a fresh nonce each time. Both directions check
 * buffer sizes before calling the library and then compare the length it reports with the expected
 * one, so a failure comes back as false.
 */
#include "sorvik_net/sockets/encrypted_udp/aead.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <stdexcept>
#include <string>

namespace sorvik_net::sockets::encrypted_udp {

namespace {
gnutls_cipher_algorithm_t algorithm_of(Cipher cipher) {
  switch (cipher) {
    case Cipher::Aes128: return GNUTLS_CIPHER_AES_128_GCM;
    case Cipher::Aes256: return GNUTLS_CIPHER_AES_256_GCM;
    case Cipher::ChaCha: return GNUTLS_CIPHER_CHACHA20_POLY1305;
  }
  return GNUTLS_CIPHER_AES_256_GCM;
}
}  // namespace

void AeadKey::Deleter::operator()(api_aead_cipher_hd_st* handle) const { gnutls_aead_cipher_deinit(handle); }

AeadKey::AeadKey(const CipherKey& key) : cipher_(key.cipher()) {
  auto bytes = key.bytes();
  // gnutls_datum_t holds a non-const pointer, hence the cast; the datum only lends the key bytes
  // for the setup call.
  gnutls_datum_t datum{const_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size())};
  gnutls_aead_cipher_hd_t handle = nullptr;
  if (const int rc = gnutls_aead_cipher_init(&handle, algorithm_of(cipher_), &datum); rc < 0) {
    throw std::logic_error(std::string("AEAD key refused: ") + gnutls_strerror(rc));
  }
  handle_.reset(handle);
}

AeadKey::~AeadKey() = default;

bool AeadKey::seal(NonceView nonce, std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out,
                   std::span<const std::uint8_t> associated) {
  // A 100-byte plaintext needs 116 bytes of output, since the tag follows the ciphertext.
  if (out.size() < plaintext.size() + kTagLen) return false;
  // An empty span may hold a null pointer, so the address of a real byte goes in with length 0.
  static const std::uint8_t kEmpty = 0;
  // In and out: the capacity of the output before the call, the bytes produced after it.
  size_t written = out.size();
  const int rc = gnutls_aead_cipher_encrypt(handle_.get(), nonce.data(), nonce.size(),
                                            associated.empty() ? nullptr : associated.data(), associated.size(), kTagLen,
                                            plaintext.empty() ? &kEmpty : plaintext.data(), plaintext.size(),
                                            out.data(), &written);
  return rc >= 0 && written == plaintext.size() + kTagLen;
}

bool AeadKey::open(NonceView nonce, std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out,
                   std::span<const std::uint8_t> associated) {
  if (sealed.size() < kTagLen || out.size() < sealed.size() - kTagLen) return false;
  std::uint8_t empty = 0;
  size_t written = out.size();
  const int rc = gnutls_aead_cipher_decrypt(handle_.get(), nonce.data(), nonce.size(),
                                            associated.empty() ? nullptr : associated.data(), associated.size(), kTagLen,
                                            sealed.data(), sealed.size(), out.empty() ? &empty : out.data(), &written);
  if (rc < 0) {
    // Wipes the whole output span, including any room beyond the plaintext length, so a caller
    // cannot pick up data that failed the tag check.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return false;
  }
  return written == sealed.size() - kTagLen;
}

}  // namespace sorvik_net::sockets::encrypted_udp
