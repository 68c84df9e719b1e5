// Published AEAD vectors (the original GCM paper's test cases 1-4 and 13-16, RFC 8439 section
// 2.8.2) checked against GnuTLS called directly, then through our AEAD wrapper; and sealed
// datagrams checked byte for byte against GnuTLS in both directions.
#include <gtest/gtest.h>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <string>
#include <vector>

#include "sorvik_net/sockets/connected_socket.h"
#include "sorvik_net/sockets/encrypted_udp.h"

namespace sorvik_net::sockets::encrypted_udp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two digits make one byte, and a single digit left over at the end is dropped: "0a1" gives just
// 0x0a. std::stoi throws if a pair does not start with a hex digit.
Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}
// Takes a by value, so the caller's vector stays as it is. It joins ciphertext and tag, and also
// builds the 32-byte keys by repeating a 16-byte one.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One known answer. The cipher is named twice, once for our wrapper and once for GnuTLS, and the
// two must agree. An empty aad, plaintext or ciphertext is a valid value.
struct Vector {
  const char* name;
  Cipher cipher;
  gnutls_cipher_algorithm_t algorithm;
  Bytes key, nonce, aad, plaintext, ciphertext, tag;
};

const Bytes kGcmP = hex(
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
    "ba637b391aafd255");
// 60 bytes are three full 16-byte blocks and a partial one of 12, so the cases using it cover a
// short last block. It has to stay below kGcmP, because globals in one source file are initialised
// in the order they are written.
const Bytes kGcmP60(kGcmP.begin(), kGcmP.begin() + 60);
const Bytes kGcmA = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
const Bytes kGcmK = hex("feffe9928665731c6d6a8f9467308308");
const Bytes kGcmIv = hex("cafebabefacedbaddecaf888");

const Bytes kRfcPlain = [] {
  // Going through std::string leaves out the terminating zero byte, which is not part of the
  // message.
  const std::string s =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  return Bytes(s.begin(), s.end());
}();

std::vector<Vector> vectors() {
  // Also serves test case 4. GCM encrypts with a key stream, so a plaintext cut to 60 bytes gives
  // the same first 60 ciphertext bytes, and associated data changes only the tag. c15 is shared by
  // cases 15 and 16 in the same way.
  const Bytes c3 = hex(
      "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac97"
      "3d58e091473f5985");
  const Bytes c15 = hex(
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
      "bcc9f662898015ad");
  return {
      {"GCM test case 1", Cipher::Aes128, GNUTLS_CIPHER_AES_128_GCM, Bytes(16, 0), Bytes(12, 0), {}, {}, {},
       hex("58e2fccefa7e3061367f1d57a4e7455a")},
      {"GCM test case 2", Cipher::Aes128, GNUTLS_CIPHER_AES_128_GCM, Bytes(16, 0), Bytes(12, 0), {}, Bytes(16, 0),
       hex("0388dace60b6a392f328c2b971b2fe78"), hex("ab6e47d42cec13bdf53a67b21257bddf")},
      {"GCM test case 3", Cipher::Aes128, GNUTLS_CIPHER_AES_128_GCM, kGcmK, kGcmIv, {}, kGcmP, c3,
       hex("4d5c2af327cd64a62cf35abd2ba6fab4")},
      {"GCM test case 4", Cipher::Aes128, GNUTLS_CIPHER_AES_128_GCM, kGcmK, kGcmIv, kGcmA, kGcmP60,
       Bytes(c3.begin(), c3.begin() + 60), hex("5bc94fbc3221a5db94fae95ae7121a47")},
      {"GCM test case 13", Cipher::Aes256, GNUTLS_CIPHER_AES_256_GCM, Bytes(32, 0), Bytes(12, 0), {}, {}, {},
       hex("530f8afbc74536b9a963b4f1c4cb738b")},
      {"GCM test case 14", Cipher::Aes256, GNUTLS_CIPHER_AES_256_GCM, Bytes(32, 0), Bytes(12, 0), {}, Bytes(16, 0),
       hex("cea7403d4d606b6e074ec5d3baf39d18"), hex("d0d1c8a799996bf0265b98b5d48ab919")},
      {"GCM test case 15", Cipher::Aes256, GNUTLS_CIPHER_AES_256_GCM, concat(kGcmK, kGcmK), kGcmIv, {}, kGcmP, c15,
       hex("b094dac5d93471bdec1a502270e3cc6c")},
      {"GCM test case 16", Cipher::Aes256, GNUTLS_CIPHER_AES_256_GCM, concat(kGcmK, kGcmK), kGcmIv, kGcmA, kGcmP60,
       Bytes(c15.begin(), c15.begin() + 60), hex("76fc6ece0f4e1768cddf8853bb2d551b")},
      {"RFC 8439 2.8.2", Cipher::ChaCha, GNUTLS_CIPHER_CHACHA20_POLY1305,
       hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"), hex("070000004041424344454647"),
       hex("50515253c0c1c2c3c4c5c6c7"), kRfcPlain,
       hex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e06"
           "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d265"
           "86cec64b6116"),
       hex("1ae10b594f09e26a7e902ecbd0600691")},
  };
}

// GnuTLS called directly, as the reference.
struct Direct {
  gnutls_aead_cipher_hd_t handle = nullptr;
  Direct(gnutls_cipher_algorithm_t algorithm, const Bytes& key) {
    // The data pointer in gnutls_datum_t is not const, so the cast is needed to pass a const key.
    gnutls_datum_t datum{const_cast<unsigned char*>(key.data()), static_cast<unsigned>(key.size())};
    EXPECT_EQ(gnutls_aead_cipher_init(&handle, algorithm, &datum), 0);
  }
  ~Direct() { gnutls_aead_cipher_deinit(handle); }
  // Returns the ciphertext followed by the 16-byte tag, the same order that our wrapper writes.
  Bytes seal(const Bytes& nonce, const Bytes& aad, const Bytes& plain) {
    Bytes out(plain.size() + 16);
    // Goes in as the room available and comes back as the number of bytes written.
    size_t len = out.size();
    // data() of an empty vector may be null. This gives GnuTLS a valid pointer to go with the
    // length 0.
    const std::uint8_t none = 0;
    EXPECT_EQ(gnutls_aead_cipher_encrypt(handle, nonce.data(), nonce.size(), aad.empty() ? nullptr : aad.data(),
                                         aad.size(), 16, plain.empty() ? &none : plain.data(), plain.size(), out.data(),
                                         &len),
              0);
    out.resize(len);
    return out;
  }
  // Gives the plaintext, or nullopt when the tag does not verify. The input must hold at least the
  // 16 tag bytes, otherwise the size computed below wraps around.
  std::optional<Bytes> open(const Bytes& nonce, const Bytes& aad, const Bytes& sealed) {
    // The extra byte keeps the buffer from being empty when the plaintext is. A lone 16-byte tag
    // gets a buffer of 1, and the length returned then trims it to 0.
    Bytes out(sealed.size() - 16 + 1);
    size_t len = out.size();
    if (gnutls_aead_cipher_decrypt(handle, nonce.data(), nonce.size(), aad.empty() ? nullptr : aad.data(), aad.size(),
                                   16, sealed.data(), sealed.size(), out.data(), &len) != 0) {
      return std::nullopt;
    }
    out.resize(len);
    return out;
  }
};

// The input must not be longer than a nonce, since the copy does not check. A shorter one would be
// filled up with zeros.
Nonce as_nonce(const Bytes& b) {
  Nonce n{};
  std::copy(b.begin(), b.end(), n.begin());
  return n;
}

// Checks the typed-in vectors without any of our code. If this fails, the table or the library is
// at fault; if only the next test fails, it is the wrapper.
TEST(AeadVectors, PublishedVectorsPassThroughGnuTlsDirectly) {
  for (const auto& v : vectors()) {
    Direct direct(v.algorithm, v.key);
    EXPECT_EQ(direct.seal(v.nonce, v.aad, v.plaintext), concat(v.ciphertext, v.tag)) << v.name;
    EXPECT_EQ(direct.open(v.nonce, v.aad, concat(v.ciphertext, v.tag)), v.plaintext) << v.name;
  }
}

TEST(AeadVectors, PublishedVectorsPassThroughOurWrapper) {
  for (const auto& v : vectors()) {
    auto key = CipherKey::from_bytes(v.cipher, v.key);
    ASSERT_TRUE(key) << v.name;
    AeadKey aead(*key);
    // The wrapper writes into a buffer the caller has sized: plaintext plus tag for sealing, and
    // the bare plaintext length for opening.
    Bytes sealed(v.plaintext.size() + kTagLen);
    ASSERT_TRUE(aead.seal(as_nonce(v.nonce), v.plaintext, sealed, v.aad)) << v.name;
    EXPECT_EQ(sealed, concat(v.ciphertext, v.tag)) << v.name;

    Bytes opened(v.plaintext.size());
    ASSERT_TRUE(aead.open(as_nonce(v.nonce), sealed, opened, v.aad)) << v.name;
    EXPECT_EQ(opened, v.plaintext) << v.name;
    // Flips one bit in each ciphertext and tag byte in turn. With an empty plaintext the 16 tag
    // bytes are all there is to change.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
      Bytes bad = sealed;
      bad[i] ^= 0x01;
      EXPECT_FALSE(aead.open(as_nonce(v.nonce), bad, opened, v.aad)) << v.name << " byte " << i;
    }
  }
}

// The GCM test case 14 key, nonce and plaintext, laid out as a sealed datagram with nonce 0.
const Bytes kFixtureDatagram = hex(
    "000000000000000000000000"            // nonce counter 0
    "2000"                                // sealed length 16 + 16
    "cea7403d4d606b6e074ec5d3baf39d18"    // ciphertext
    "d0d1c8a799996bf0265b98b5d48ab919");  // tag

// Only the first socket of the pair is kept. That is enough, as the callers just seal and open in
// memory and never send.
std::unique_ptr<EncryptedUdpSocket> sealed_loopback_socket() {
  auto pair = connected_socket::loopback_pair();
  EXPECT_TRUE(pair);
  return EncryptedUdpSocket::create(std::move(pair->first));
}

TEST(SealedDatagramFixture, PublishedVectorLaidOutAsADatagramOpens) {
  auto socket = sealed_loopback_socket();
  // Installs the vector's key as the whole receive pool. The datagram was not produced by our
  // sealing code, so an error made in the same way on both sides cannot hide here.
  ASSERT_TRUE(socket->rekey_recv_pool(SharedKeyPool{{*CipherKey::from_bytes(Cipher::Aes256, Bytes(32, 0))}}));
  auto opened = socket->decrypt_data(kFixtureDatagram);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(*opened, Bytes(16, 0));
}

TEST(SealedDatagramFixture, OurSealedDatagramsOpenWithGnuTlsDirectly) {
  auto socket = sealed_loopback_socket();
  // The first key in the list is the one a new socket seals with. Sealing three datagrams stays
  // far below the re-key threshold, so it remains the right key throughout.
  const CipherKey key = socket->shared_send_key_pool().keys.at(0);
  ASSERT_EQ(key.cipher(), Cipher::Aes256);
  Direct direct(GNUTLS_CIPHER_AES_256_GCM, Bytes(key.bytes().begin(), key.bytes().end()));
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1436}}) {
    // Read before sealing, because the current value becomes this datagram's nonce: 0, 1 and 2
    // over the three rounds.
    const std::uint64_t counter = socket->send_counter();
    Bytes plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 3);
    auto datagram = socket->encrypt_data(plain);
    ASSERT_TRUE(datagram);
    ASSERT_EQ(datagram->size(), n + 30);
    Bytes prefix(datagram->begin(), datagram->begin() + 12);
    Bytes want_prefix(12, 0);
    // One byte is enough for counters below 256, and it goes first because the nonce is stored low
    // byte first.
    want_prefix[0] = static_cast<std::uint8_t>(counter);
    EXPECT_EQ(prefix, want_prefix) << "the first datagram has an all-zero prefix, the next ones count up";
    // For 1436 bytes the field is 1452, or 0x05ac, stored as ac 05.
    EXPECT_EQ((*datagram)[12] | ((*datagram)[13] << 8), static_cast<int>(n + 16));
    // The nonce is taken from the datagram itself, and what follows the 14-byte header goes to
    // GnuTLS unchanged. The empty associated data shows that a peer has nothing else to supply.
    auto opened = direct.open(prefix, {}, Bytes(datagram->begin() + 14, datagram->end()));
    ASSERT_TRUE(opened) << n;
    EXPECT_EQ(*opened, plain);
  }
}

}  // namespace
}  // namespace sorvik_net::sockets::encrypted_udp
