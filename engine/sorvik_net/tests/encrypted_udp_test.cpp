// The sealed UDP socket over a loopback pair: layout, refusals, replay protection, the send-side
// re-key at the nonce threshold with the peer following, and the sealing switch of a session.
#include <gtest/gtest.h>

#include <gnutls/crypto.h>

#include "sorvik_net/sockets/encrypted_udp.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::sockets::encrypted_udp {
namespace {

using Bytes = std::vector<std::uint8_t>;
using connected_socket::loopback_pair;
using connected_socket::SocketKind;
using sorvik_utils::log::ScopedCapture;

// Byte i is seed + 31 * i modulo 256, so pattern(3, 1) is 1, 32, 63. Since 31 is odd, any 256
// bytes in a row are distinct, and two patterns with different seeds (modulo 256) differ in each
// position. A shifted, cut or swapped payload therefore fails the comparison.
Bytes pattern(std::size_t n, std::uint8_t seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31);
  return b;
}

// Two sealed sockets connected to each other, each holding the other's send keys.
struct SealedPair {
  std::unique_ptr<EncryptedUdpSocket> a, b;
  // Failures are recorded with EXPECT because the ASSERT macros return from the enclosing
  // function, which a constructor does not allow.
  explicit SealedPair(SealingOptions options = {}) {
    auto pair = loopback_pair();
    EXPECT_TRUE(pair);
    a = EncryptedUdpSocket::create(std::move(pair->first), options);
    b = EncryptedUdpSocket::create(std::move(pair->second), options);
    // Each direction has its own keys: what one socket seals with its send pool, the other must
    // hold as its receive pool. The lists are therefore installed crosswise.
    EXPECT_TRUE(a->rekey_recv_pool(b->shared_send_key_pool()));
    EXPECT_TRUE(b->rekey_recv_pool(a->shared_send_key_pool()));
    // With a timeout, a datagram that never arrives ends recv() with an error instead of hanging
    // the test run.
    EXPECT_TRUE(a->set_read_timeout(std::chrono::seconds(2)));
    EXPECT_TRUE(b->set_read_timeout(std::chrono::seconds(2)));
  }
};

U128 prefix_of(const Bytes& datagram) { return nonce_value(datagram.data()); }

// Kind and message are both compared because the kind alone is not enough: a replay refusal is
// InvalidData too, but with the message "Replayed datagram".
bool is_encryption_error(const std::expected<Bytes, IoError>& r) {
  return !r && r.error().kind == io::ErrorKind::InvalidData && r.error().message == "Encryption error";
}

TEST(EncryptedUdpSocket, RoundTripsEveryCipherBothWays) {
  for (Cipher cipher : {Cipher::Aes128, Cipher::Aes256, Cipher::ChaCha}) {
    SealedPair pair(SealingOptions{.pool_cipher = cipher});
    EXPECT_EQ(pair.a->shared_send_key_pool().keys.at(0).cipher(), cipher);
    // Sealing adds 30 bytes, so these lengths travel as datagrams of 30, 31, 1466 and 4096 bytes.
    // Length 0 matters because an empty payload still has to arrive as a valid, authenticated
    // datagram.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1436}, std::size_t{4066}}) {
      ASSERT_TRUE(pair.a->send(pattern(n, 1)));
      auto at_b = pair.b->recv();
      ASSERT_TRUE(at_b) << cipher_name(cipher) << " " << n << ": " << at_b.error().to_string();
      EXPECT_EQ(*at_b, pattern(n, 1));
      ASSERT_TRUE(pair.b->send(pattern(n, 2)));
      // recv_from() opens the datagram as recv() does and also reports the sender, which here must
      // be b's own local address.
      auto at_a = pair.a->recv_from();
      ASSERT_TRUE(at_a);
      EXPECT_EQ(at_a->first, pattern(n, 2));
      EXPECT_EQ(at_a->second.to_string(), pair.b->local_addr()->to_string());
    }
  }
}

TEST(EncryptedUdpSocket, LaysOutNonceLengthCiphertextAndTag) {
  SealedPair pair;
  // An empty plaintext gives the smallest sealed datagram: 12 nonce bytes, 2 length bytes and a
  // 16-byte tag, 30 in all.
  auto first = pair.a->encrypt_data({});
  ASSERT_TRUE(first);
  // The tag depends on a freshly generated key, so its bytes are taken from the datagram itself.
  // The comparison really pins the total size, the zero nonce, and the length field 16, 0, which
  // counts the tag and is stored low byte first.
  EXPECT_EQ(*first, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, first->at(14), first->at(15), first->at(16),
                           first->at(17), first->at(18), first->at(19), first->at(20), first->at(21), first->at(22),
                           first->at(23), first->at(24), first->at(25), first->at(26), first->at(27), first->at(28),
                           first->at(29)}));
  auto opened = pair.b->decrypt_data(*first);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());

  // The counter gets different bytes on both sides of the 32-bit boundary, so a wrong byte order
  // or a cut to 32 bits would show up in the prefix. Low byte first, it reads 0d 0c 0b 0a 02 01,
  // then zeros up to 12 bytes.
  pair.a->set_send_counter_for_testing((U128{0x0102} << 32) | 0x0a0b0c0d);
  auto later = pair.a->encrypt_data(pattern(1436));
  ASSERT_EQ(later->size(), 1466u);
  EXPECT_EQ(Bytes(later->begin(), later->begin() + 14), (Bytes{0x0d, 0x0c, 0x0b, 0x0a, 0x02, 0x01, 0, 0, 0, 0, 0, 0,
                                                               0xac, 0x05}));  // 1452 = 0x05ac
}

TEST(EncryptedUdpSocket, RefusesShortTamperedAndForeignDatagramsAndStaysUsable) {
  SealedPair pair;
  SealedPair strangers;
  // 13 bytes cannot even hold the 14-byte header, and the 29 bytes tried next are one short of the
  // smallest sealed datagram.
  EXPECT_TRUE(is_encryption_error(pair.b->decrypt_data(Bytes(13, 0))));
  EXPECT_TRUE(is_encryption_error(pair.b->decrypt_data(Bytes(29, 0))));
  // This one has a valid shape and size but was sealed under another pair's key, so only the tag
  // check can refuse it.
  EXPECT_TRUE(is_encryption_error(pair.b->decrypt_data(*strangers.a->encrypt_data(pattern(40)))));

  // The 70 rounds cover the whole datagram: bytes 0-11 nonce, 12-13 length, 14-53 ciphertext,
  // 54-69 tag.
  for (std::size_t i = 0; i < 70; ++i) {
    auto good = pair.a->encrypt_data(pattern(40));
    ASSERT_TRUE(good);
    Bytes bad = *good;
    bad[i] ^= 0x10;
    auto tampered = pair.b->decrypt_data(bad);
    // In these two rounds the altered copy opens and uses up the nonce, so the intact one is not
    // tried afterwards; it would count as a replay.
    if (i == 12 || i == 13) {
      // The length field is not read on receipt.
      ASSERT_TRUE(tampered) << i;
      EXPECT_EQ(*tampered, pattern(40));
    } else {
      EXPECT_TRUE(is_encryption_error(tampered)) << "byte " << i;
      // Opening the intact copy shows that a refused datagram leaves no trace in the replay
      // window. With byte 11 flipped the claimed nonce is above 2^92; if the window moved before
      // the tag was checked, the genuine nonce would now be far too old.
      auto intact = pair.b->decrypt_data(*good);
      ASSERT_TRUE(intact) << "the socket stays usable after refusing byte " << i;
      EXPECT_EQ(*intact, pattern(40));
    }
  }
}

TEST(EncryptedUdpSocket, NothingOpensBeforeThePeersListIsInstalled) {
  auto pair = loopback_pair();
  auto a = EncryptedUdpSocket::create(std::move(pair->first));
  auto b = EncryptedUdpSocket::create(std::move(pair->second));
  // b was never given a's list through rekey_recv_pool(), so it has no key that matches a's send
  // key and the tag cannot verify.
  EXPECT_TRUE(is_encryption_error(b->decrypt_data(*a->encrypt_data(pattern(10)))));
}

// A replayed datagram is authentic, so it opens before the window refuses it: nothing of it may
// stay in the caller's buffer, whether the pool has a following key to try or not.
TEST(EncryptedUdpSocket, AReplayRefusedOnReceiveLeavesNoPlaintextInTheBuffer) {
  for (const bool one_key_pool : {false, true}) {
    SCOPED_TRACE(one_key_pool ? "one-key pool" : "ten-key pool");
    auto sockets = loopback_pair();
    ASSERT_TRUE(sockets);
    auto a = EncryptedUdpSocket::create(std::move(sockets->first));
    auto b = EncryptedUdpSocket::create(std::move(sockets->second));
    SharedKeyPool keys = a->shared_send_key_pool();
    // Keeps only the first key, the one a seals with now. The receiver then has no following key
    // to fall back on, which is the other path a refusal can take.
    if (one_key_pool) keys.keys.erase(keys.keys.begin() + 1, keys.keys.end());
    ASSERT_TRUE(b->rekey_recv_pool(keys));
    ASSERT_TRUE(b->set_read_timeout(std::chrono::seconds(2)));
    const Bytes secret = pattern(64, 9);
    const Bytes datagram = *a->encrypt_data(secret);
    // Unwrapping a gives back the plain socket, so the sealed bytes go out exactly as they are.
    // Sending them through a itself would seal them a second time under a new nonce.
    auto plain = EncryptedUdpSocket::into_socket(std::move(a));
    ASSERT_TRUE(plain->send_data(datagram));
    ASSERT_TRUE(plain->send_data(datagram));

    Bytes buffer(256, 0xee);
    auto first = b->recv_data(buffer);
    ASSERT_TRUE(first);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*first)), secret);
    // The first receive put the secret here legitimately. Refilling the buffer makes sure that a
    // match found below can only come from the replay.
    std::fill(buffer.begin(), buffer.end(), 0xee);
    auto replayed = b->recv_data(buffer);
    ASSERT_FALSE(replayed);
    EXPECT_EQ(replayed.error().message, "Replayed datagram");
    // Looks for just the first 16 bytes of the secret, so a partly wiped plaintext is caught as
    // well. Getting end() back means there was no match.
    EXPECT_EQ(std::search(buffer.begin(), buffer.end(), secret.begin(), secret.begin() + 16), buffer.end())
        << "the replay's plaintext was left in the buffer";
  }
}

TEST(EncryptedUdpSocket, RefusesReplayedAndTooOldNonces) {
  SealedPair pair;
  std::vector<Bytes> sent;
  // Nothing is sent; the datagrams are kept so that they can be opened in any order. The counter
  // starts at 0, so sent[i] carries nonce i.
  for (int i = 0; i < 1100; ++i) sent.push_back(*pair.a->encrypt_data(pattern(8, static_cast<std::uint8_t>(i))));

  ASSERT_TRUE(pair.b->decrypt_data(sent[5]));
  auto again = pair.b->decrypt_data(sent[5]);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, io::ErrorKind::InvalidData);
  EXPECT_EQ(again.error().message, "Replayed datagram");
  ASSERT_TRUE(pair.b->decrypt_data(sent[3])) << "out of order within the window is fine, once";
  EXPECT_FALSE(pair.b->decrypt_data(sent[3]));
  // Raises the highest accepted nonce from 5 to 1029, which leaves 6 as the oldest nonce still
  // inside the window (1029 - 1023).
  ASSERT_TRUE(pair.b->decrypt_data(sent[1029]));
  auto old = pair.b->decrypt_data(sent[4]);  // 1,025 behind the highest
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().message, "Datagram too old for the replay window");
  EXPECT_TRUE(pair.b->decrypt_data(sent[6])) << "1,023 behind the highest is inside";

  // A new receive key starts its own window.
  pair.b->rekey_recv(pair.a->shared_send_key_pool().keys[0]);
  // Nonce 5 was already accepted and is now 1,024 behind the highest, so it can open only if the
  // window was emptied. The key installed is the same one as before, hence the datagram still
  // authenticates.
  EXPECT_TRUE(pair.b->decrypt_data(sent[5]));
}

TEST(ReplayWindow, KeepsTheLast1024NoncesBehindTheHighest) {
  ReplayWindow w;
  EXPECT_EQ(w.accept(100), ReplayVerdict::Fresh);
  EXPECT_EQ(w.accept(100), ReplayVerdict::Replayed);
  EXPECT_EQ(w.check(99), ReplayVerdict::Fresh);
  EXPECT_EQ(w.accept(100 + 5000), ReplayVerdict::Fresh) << "a jump beyond the window clears it";
  // The highest nonce is now 5100. The window reaches back 1,023 from there, so 4077 is the oldest
  // one accepted and 4076 is refused.
  EXPECT_EQ(w.accept(100 + 5000 - 1023), ReplayVerdict::Fresh);
  EXPECT_EQ(w.accept(100 + 5000 - 1024), ReplayVerdict::TooOld);
  EXPECT_EQ(w.accept(100 + 5001), ReplayVerdict::Fresh);
  EXPECT_EQ(w.accept(100 + 5000), ReplayVerdict::Replayed) << "shifting keeps what was seen";
  // 4077 was accepted earlier, yet the answer is TooOld and not Replayed: once a nonce drops out
  // of the window, nothing is remembered about it.
  EXPECT_EQ(w.accept(100 + 5000 - 1023), ReplayVerdict::TooOld) << "now 1,024 behind";
  EXPECT_EQ(w.accept(100 + 5000 - 1022), ReplayVerdict::Fresh);
  EXPECT_EQ(w.accept(100 + 5000 - 1022), ReplayVerdict::Replayed);
  w.reset();
  // After a reset there is no highest nonce any more; otherwise 0 would be 5,101 behind and
  // refused.
  EXPECT_EQ(w.accept(0), ReplayVerdict::Fresh);
}

TEST(EncryptedUdpSocket, ReKeysAtTheThresholdAndThePeerFollows) {
  SealedPair pair;
  const auto a_keys = pair.a->shared_send_key_pool().keys;
  ScopedCapture logs(sorvik_utils::log::Level::Info);

  // This send uses nonce threshold - 1 and leaves the counter at the threshold. The check comes
  // before sealing, so the re-key happens on the next send.
  pair.a->set_send_counter_for_testing(kRekeyThreshold - 1);  // 2^48 - 17
  auto before = pair.a->send(pattern(20, 1));
  ASSERT_TRUE(before);
  EXPECT_FALSE(*before) << "no re-key below the threshold";
  auto first = pair.b->recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, pattern(20, 1));
  EXPECT_EQ(pair.a->send_counter(), kRekeyThreshold);

  auto at = pair.a->send(pattern(20, 2));
  ASSERT_TRUE(at && *at);
  // The notice names the last nonce used under the retired key, which is the counter minus one.
  EXPECT_TRUE((*at)->last_nonce == kRekeyThreshold - 1);
  const auto rotated = pair.a->shared_send_key_pool().keys;
  EXPECT_EQ(rotated[0], (*at)->replacement_key) << "the fresh key took the retired slot";
  EXPECT_NE(rotated[0], a_keys[0]);
  // The counter went back to 0 with the new key, and this same send then used nonce 0, leaving 1.
  EXPECT_EQ(pair.a->send_counter(), 1u);
  EXPECT_EQ(logs.count("Socket send re-keying, resetting nonces"), 1u);

  // Nobody told b about the re-key. The datagram does not open under its current key, so it tries
  // the following key of its own copy of the list and moves on to it when that one works.
  auto second = pair.b->recv();
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(*second, pattern(20, 2));
  EXPECT_EQ(logs.count("Socket recv re-keying, resetting nonces"), 1u);
  for (std::uint8_t i = 3; i < 10; ++i) {
    ASSERT_TRUE(pair.a->send(pattern(20, i)));
    auto more = pair.b->recv();
    ASSERT_TRUE(more);
    EXPECT_EQ(*more, pattern(20, i));
  }
}

TEST(EncryptedUdpSocket, TheDatagramAfterAReKeyCarriesNonceZeroUnderThePoolsNextKey) {
  SealedPair pair;
  const auto keys = pair.a->shared_send_key_pool().keys;
  pair.a->set_send_counter_for_testing(kRekeyThreshold);
  // Does the rotation on its own, without sending, so the next sealed datagram can be examined
  // directly.
  ASSERT_TRUE(pair.a->rekey_if_needed());
  auto datagram = pair.a->encrypt_data(pattern(5));
  ASSERT_TRUE(prefix_of(*datagram) == 0);
  // The snapshot was taken before the rotation, so keys[1] is the key the peer already holds, not
  // the fresh replacement, which went into slot 0.
  AeadKey next(keys[1]);
  Bytes plain(5);
  // Skips the 14 header bytes and passes the nonce separately. No associated data is given, so the
  // header is not covered by the tag as such; a changed nonce still fails because decryption
  // depends on it.
  EXPECT_TRUE(next.open(nonce_bytes(0), std::span(*datagram).subspan(14), plain));
  EXPECT_EQ(plain, pattern(5));
}

TEST(EncryptedUdpSocket, InjectedThresholdKeepsTrafficFlowingThroughManyReKeys) {
  // With threshold 3 each key seals nonces 0, 1 and 2. Re-keys therefore come before datagrams 3,
  // 6, ... 27, nine in all, and the last datagram uses the tenth and final key of the list b
  // received.
  SealedPair pair(SealingOptions{.rekey_threshold = 3});
  int notices = 0;
  for (int i = 0; i < 28; ++i) {  // nine re-keys: the receive side follows its whole copy of the list
    auto sent = pair.a->send(pattern(30, static_cast<std::uint8_t>(i)));
    ASSERT_TRUE(sent);
    if (*sent) ++notices;
    auto got = pair.b->recv();
    ASSERT_TRUE(got) << i << ": " << got.error().to_string();
    EXPECT_EQ(*got, pattern(30, static_cast<std::uint8_t>(i)));
  }
  EXPECT_EQ(notices, 9);
}

TEST(EncryptedUdpSocket, ReplayOfTheRetiredKeysDatagramIsRefusedAfterFollowing) {
  SealedPair pair(SealingOptions{.rekey_threshold = 2});
  auto d0 = pair.a->encrypt_data(pattern(4, 0));
  ASSERT_TRUE(pair.b->decrypt_data(*d0));
  ASSERT_TRUE(pair.a->send(pattern(4, 1)));
  ASSERT_TRUE(pair.b->recv());
  // The first two datagrams used nonces 0 and 1, so the counter stands at the threshold of 2. This
  // send rotates first and then goes out with nonce 0 under the next key.
  ASSERT_TRUE(pair.a->send(pattern(4, 2)));  // re-keys
  ASSERT_TRUE(pair.b->recv());
  // d0 carries nonce 0 under the retired key. Moving to a new key starts a new window, so this
  // checks that the fresh window does not let the old datagram in again.
  EXPECT_FALSE(pair.b->decrypt_data(*d0));
  auto d_new = pair.a->encrypt_data(pattern(4, 3));
  ASSERT_TRUE(pair.b->decrypt_data(*d_new));
  EXPECT_FALSE(pair.b->decrypt_data(*d_new));
}

TEST(EncryptedUdpSocket, RefusesToSealAtTheNonceLimitOrBeyondTheLengthField) {
  // The highest possible threshold keeps automatic re-keying out of the way, so that the counter
  // can actually reach kNonceLimit.
  SealedPair pair(SealingOptions{.rekey_threshold = ~U128{0}});
  pair.a->set_send_counter_for_testing(kNonceLimit - 1);
  // kNonceLimit - 1 is the last nonce that may be used. Sealing with it moves the counter to the
  // limit, where the next two attempts are refused.
  EXPECT_TRUE(pair.a->encrypt_data(pattern(4)));
  EXPECT_TRUE(is_encryption_error(pair.a->encrypt_data(pattern(4))));
  auto sent = pair.a->send(pattern(4));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Encryption error");

  SealedPair fresh;
  // The length field has 16 bits and counts the tag, so the largest plaintext is 65535 - 16 =
  // 65519 bytes. The result of 65549 bytes is more than one UDP datagram can carry, so it is
  // opened directly instead of being sent.
  auto largest = fresh.a->encrypt_data(pattern(kLargestPlaintext));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), kLargestPlaintext + 30);
  EXPECT_EQ((*largest)[12] | ((*largest)[13] << 8), 65535);
  EXPECT_EQ(*fresh.b->decrypt_data(*largest), pattern(kLargestPlaintext));
  EXPECT_TRUE(is_encryption_error(fresh.a->encrypt_data(pattern(kLargestPlaintext + 1))));
}

TEST(EncryptedUdpSocket, ReKeyOfASocketThatNeverSealedWraps) {
  SealedPair pair;
  // The last nonce is computed as counter - 1. With nothing sealed the counter is 0, and unsigned
  // 128-bit arithmetic gives 2^128 - 1.
  auto notice = pair.a->initiate_rekey();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->last_nonce == ~U128{0});
}

TEST(EncryptedUdpSocket, RecvDataRefusesAPlaintextLongerThanTheBufferAndStaysUsable) {
  SealedPair pair;
  ScopedCapture logs(sorvik_utils::log::Level::Error);
  ASSERT_TRUE(pair.a->send(pattern(1436)));
  std::vector<std::uint8_t> small(1000);
  auto r = pair.b->recv_data(small);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, io::ErrorKind::InvalidData);  // dropped and counted by the reader
  EXPECT_EQ(r.error().message, "Buffer too small 1436 > 1000");
  EXPECT_EQ(logs.count("Given buffer can't fit incoming decrypted data: 1436 > 1000"), 1u);
  // The refused datagram has been taken off the socket, so the next receive gets this shorter one,
  // which fits.
  ASSERT_TRUE(pair.a->send(pattern(900)));
  auto ok = pair.b->recv_data(small);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Bytes(small.begin(), small.begin() + static_cast<long>(*ok)), pattern(900));
}

TEST(EncryptedUdpSocket, ClonesShareTheCounterAndTheReceiveKeys) {
  SealedPair pair;
  auto clone = pair.a->try_clone();
  ASSERT_TRUE(clone);
  EXPECT_EQ((*clone)->kind(), SocketKind::Encrypted);
  EXPECT_EQ((*clone)->name(), "EncryptedUDP_Socket");
  // The clone seals with nonce 0 and the original with nonce 1. With separate counters both would
  // use nonce 0 under the same key, which breaks these ciphers, and b would refuse the second as a
  // replay.
  ASSERT_TRUE((*clone)->send_data(pattern(10, 1)));
  ASSERT_TRUE(pair.a->send(pattern(10, 2)));
  EXPECT_EQ(pair.a->send_counter(), 2u);
  EXPECT_EQ(*pair.b->recv(), pattern(10, 1));
  EXPECT_EQ(*pair.b->recv(), pattern(10, 2));
  ASSERT_TRUE(pair.b->send(pattern(10, 3)));
  std::vector<std::uint8_t> buffer(1436);
  ASSERT_TRUE((*clone)->set_read_timeout(std::chrono::seconds(2)));
  // The clone was never given b's list itself; it can open this because it shares the receive keys
  // with the original.
  auto n = (*clone)->recv_data(buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(*n)), pattern(10, 3));
}

TEST(EnableEncryption, SwitchesAPlainSocketOnceAndInstallsThePeersList) {
  auto sockets = loopback_pair();
  ScopedCapture logs(sorvik_utils::log::Level::Info);
  auto a = enable_encryption(std::move(sockets->first));
  auto b = enable_encryption(std::move(sockets->second));
  // One line for each of the two sockets. The keys returned are the socket's own send keys, which
  // the peer must install before it can open anything.
  EXPECT_EQ(logs.count("UDP encryption enabling, returning our keys"), 2u);
  ASSERT_TRUE(a.keys && b.keys);
  EXPECT_EQ(a.socket->kind(), SocketKind::Encrypted);
  ASSERT_EQ(a.keys->keys.size(), 10u);
  for (const auto& k : a.keys->keys) EXPECT_EQ(k.cipher(), Cipher::Aes256);

  // The lists travel as the handshake's JSON text.
  auto a_list = encryption_keys::parse_key_list(encryption_keys::to_json(*a.keys));
  auto b_list = encryption_keys::parse_key_list(encryption_keys::to_json(*b.keys));
  // Again crosswise: a receives with b's list and b with a's.
  ASSERT_TRUE(update_encrypted_socket_recv_keys(*a.socket, std::move(*b_list)));
  ASSERT_TRUE(update_encrypted_socket_recv_keys(*b.socket, std::move(*a_list)));
  ASSERT_TRUE(a.socket->send_data(pattern(100)));
  std::vector<std::uint8_t> buffer(1436);
  ASSERT_TRUE(b.socket->set_read_timeout(std::chrono::seconds(2)));
  auto n = b.socket->recv_data(buffer);
  ASSERT_TRUE(n) << n.error().to_string();
  EXPECT_EQ(*n, 100u);

  // An already sealed socket comes back still sealed, and the missing keys tell the caller that no
  // switch took place. Fresh keys at this point would no longer match what the peer has installed.
  auto again = enable_encryption(std::move(a.socket));
  EXPECT_FALSE(again.keys);
  EXPECT_EQ(again.socket->kind(), SocketKind::Encrypted);
  EXPECT_EQ(logs.count("enable_encryption() called on unsupported socket, already encrypted or external?"), 1u);
}

TEST(EnableEncryption, RefusesAnEmptyPeerListAndKeepsThePreviousKeys) {
  SealedPair pair;
  // An empty array is valid for the parser; it is the install step that refuses it.
  auto empty = encryption_keys::parse_key_list("[]");
  ASSERT_TRUE(empty);
  auto refused = update_encrypted_socket_recv_keys(*pair.b, std::move(*empty));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The peer sent an empty key list");
  auto still = pair.b->decrypt_data(*pair.a->encrypt_data(pattern(9)));
  ASSERT_TRUE(still);
  EXPECT_EQ(*still, pattern(9));
}

TEST(EnableEncryption, ReceiveKeysOnAPlainSocketAreDroppedWithAWarning) {
  auto sockets = loopback_pair();
  ScopedCapture logs(sorvik_utils::log::Level::Warn);
  // The call reports success although nothing is installed; the warning in the log is the only
  // sign, and the socket stays plain.
  EXPECT_TRUE(update_encrypted_socket_recv_keys(*sockets->first, SharedKeyPool{{CipherKey::generate(Cipher::Aes256)}}));
  EXPECT_EQ(sockets->first->kind(), SocketKind::Udp);
  EXPECT_EQ(logs.count("update_encrypted_socket_recv_keys() called on unsupported socket, non-encrypted or external?"),
            1u);
}

TEST(EncryptedUdpSocket, IntoSocketGivesBackThePlainSocket) {
  auto sockets = loopback_pair();
  // Read before the move, because create() takes the socket away from the pair.
  const auto local = sockets->first->local_addr()->to_string();
  auto sealed = EncryptedUdpSocket::create(std::move(sockets->first));
  EXPECT_TRUE(sealed->set_buffer_size(SocketBufferKind::Receive, 65536));
  // 2^31 is one more than a signed 32-bit int can hold, and the socket options for buffer sizes
  // take an int.
  EXPECT_FALSE(sealed->set_buffer_size(SocketBufferKind::Send, std::size_t{1} << 31));
  auto plain = EncryptedUdpSocket::into_socket(std::move(sealed));
  EXPECT_EQ(plain->kind(), SocketKind::Udp);
  // An unchanged local address shows that the original socket came back and not a newly bound one.
  EXPECT_EQ(plain->local_addr()->to_string(), local);
}

}  // namespace
}  // namespace sorvik_net::sockets::encrypted_udp
