// EncryptedUdpSocket: a connected UDP socket that seals every datagram it sends and opens every
// datagram it receives (AEAD, no associated data). Sealed datagram, n = plaintext length:
//   [0,8) counter bits 0-63 LE | [8,12) bits 64-95 LE | [12,14) n + 16 LE | ciphertext (n) | tag (16)
// The first 12 bytes are the nonce. Keys come from two pools: the send pool (drawn here, its list
// handed to the peer in the handshake) and the receive pool (replaced by the peer's list).
// Threads: one handle seals (a send-side re-key rebuilds only that handle's sealing key); one
// handle at a time opens. Handles made by try_clone share counter, replay window and
// both pools; each owns its AEAD keys.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sorvik_net/protocol/byte_io.h"
#include "sorvik_net/sockets/connected_socket.h"
#include "sorvik_net/sockets/encrypted_udp/aead.h"
#include "sorvik_net/sockets/encrypted_udp/cipher_key.h"
#include "sorvik_net/sockets/encrypted_udp/encryption_keys.h"
#include "sorvik_net/sockets/encrypted_udp/nonce.h"
#include "sorvik_net/sockets/encrypted_udp/replay_window.h"
#include "sorvik_net/sockets/socket_buffer.h"

namespace sorvik_net::sockets::encrypted_udp {

using connected_socket::ConnectedUdpSocket;
using sockets::BatchSendResult;
using sockets::DatagramBatch;
using connected_socket::IoError;
using connected_socket::SocketAddress;
using encryption_keys::EncryptionKeyPool;
using encryption_keys::KeyListError;
using encryption_keys::SharedKeyPool;
using socket_buffer::SocketBufferKind;

inline constexpr std::size_t kKeysPerPool = 10;
inline constexpr Cipher kPoolCipher = Cipher::Aes256;
inline constexpr std::size_t kHeaderLen = 14;  // nonce prefix and sealed length
inline constexpr std::size_t kSealOverhead = kHeaderLen + kTagLen;
inline constexpr std::size_t kLargestPlaintext = 65519;
inline constexpr std::size_t kReceiveBufferLen = 4096;

// What a send-side re-key did: the last counter value used under the retired key (wrapping) and
// the fresh key that took the retired key's slot.
struct RekeyNotice {
  U128 last_nonce = 0;
  CipherKey replacement_key;
};

struct SealingOptions {
  // A send re-keys first when the counter is at or above this (tests lower it).
  U128 rekey_threshold = kRekeyThreshold;
  // The kind of key both pools draw (tests seal with every kind).
  Cipher pool_cipher = kPoolCipher;
};

class EncryptedUdpSocket final : public ConnectedUdpSocket {
 public:
  // Seals over `socket` (a plain, connected one) with fresh pools of 10 keys each; nothing
  // opens until the peer's list is installed.
  static std::unique_ptr<EncryptedUdpSocket> create(std::unique_ptr<ConnectedUdpSocket> socket,
                                                    SealingOptions options = {});

  connected_socket::SocketKind kind() const override { return connected_socket::SocketKind::Encrypted; }
  std::string name() const override { return "EncryptedUDP_Socket"; }
  std::expected<std::unique_ptr<ConnectedUdpSocket>, IoError> try_clone() const override;
  // send(), dropping the notice (it reaches no one; the peer follows a re-key by itself).
  std::expected<void, IoError> send_data(protocol::Bytes datagram) override;
  // Receives into a 4,096-byte scratch buffer, opens it and copies the plaintext out. A plaintext
  // longer than `buffer`: kind Other, "Buffer too small {} > {}".
  std::expected<std::size_t, IoError> recv_data(std::span<std::uint8_t> buffer) override;
  std::expected<SocketAddress, IoError> local_addr() const override { return socket_->local_addr(); }
  std::expected<SocketAddress, IoError> peer_addr() const override { return socket_->peer_addr(); }
  std::optional<connected_socket::Duration> read_timeout() const override { return socket_->read_timeout(); }
  std::expected<void, IoError> set_read_timeout(std::optional<connected_socket::Duration> t) override {
    return socket_->set_read_timeout(t);
  }
  std::expected<void, IoError> set_nonblocking(bool nonblocking) override { return socket_->set_nonblocking(nonblocking); }
  std::expected<void, IoError> set_recv_buffer_size(std::size_t size) override { return socket_->set_recv_buffer_size(size); }
  std::expected<void, IoError> set_send_buffer_size(std::size_t size) override { return socket_->set_send_buffer_size(size); }
  std::optional<std::size_t> recv_buffer_size() const override { return socket_->recv_buffer_size(); }
  std::optional<std::size_t> send_buffer_size() const override { return socket_->send_buffer_size(); }
  // Seals the run into a batch of its own and sends that in one go (a due re-key happens between
  // datagrams, as with send()).
  BatchSendResult send_batch(const DatagramBatch& batch, std::size_t from = 0) override;
  // Opens every datagram in place; those that do not open (or whose plaintext is longer than the
  // batch's limit) are refused with recv_data's errors.
  std::expected<void, IoError> recv_batch(DatagramBatch& batch, std::size_t max) override;
  std::size_t recv_slot_size(std::size_t limit) const override {
    return socket_->recv_slot_size(std::max(limit + kSealOverhead, kReceiveBufferLen));
  }
  std::expected<void, IoError> set_buffer_size(SocketBufferKind kind, std::size_t size);

  // Re-keys if due, seals and sends in one call; the notice when this send re-keyed.
  std::expected<std::optional<RekeyNotice>, IoError> send(std::span<const std::uint8_t> plaintext);
  std::expected<protocol::Bytes, IoError> recv();
  // A connected socket hears only its peer: the address is the peer's.
  std::expected<std::pair<protocol::Bytes, SocketAddress>, IoError> recv_from();

  // "Encryption error" (InvalidData) when the nonce is used up or the plaintext is over 65,519.
  std::expected<protocol::Bytes, IoError> encrypt_data(std::span<const std::uint8_t> plaintext);
  // "Encryption error" (InvalidData) when the datagram does not open; "Replayed datagram" or
  // "Datagram too old for the replay window" (InvalidData) for a nonce already accepted under
  // the current key or more than 1,024 behind the highest. A datagram that opens under the
  // receive pool's following key means the peer re-keyed: the receive side moves to that key.
  // The peer refills retired slots with keys it never sends, so this follows it through 9
  // re-keys (9 x 2^48 datagrams); a datagram still under the retired key is then dropped.
  std::expected<protocol::Bytes, IoError> decrypt_data(std::span<const std::uint8_t> datagram);

  std::expected<std::optional<RekeyNotice>, IoError> rekey_if_needed();
  std::expected<RekeyNotice, IoError> initiate_rekey();
  void rekey_recv(const CipherKey& key);
  // Installs the peer's list (current slot 0) and opens under its first key. An empty list is
  // refused and the previous keys stay.
  std::expected<void, KeyListError> rekey_recv_pool(SharedKeyPool keys);
  SharedKeyPool shared_send_key_pool() const { return send_pool_.shareable_keys(); }
  // Gives up keys, pools and counters.
  static std::unique_ptr<ConnectedUdpSocket> into_socket(std::unique_ptr<EncryptedUdpSocket> socket);

  U128 send_counter() const { return send_nonce_->load(); }
  // Values at or past the nonce limit are kept as the limit.
  void set_send_counter_for_testing(U128 value) { send_nonce_->store(value); }

 private:
  EncryptedUdpSocket(std::unique_ptr<ConnectedUdpSocket> socket, EncryptionKeyPool send_pool,
                     EncryptionKeyPool recv_pool, std::shared_ptr<SendCounter> send_nonce,
                     std::shared_ptr<ReplayWindow> window,
                     SealingOptions options);
  AeadKey* following_key();
  std::expected<std::size_t, IoError> open_into(std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out);
  // Seals `plaintext` into `out` (at least 30 bytes longer); returns the datagram's length.
  std::expected<std::size_t, IoError> seal_into(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out);

  std::unique_ptr<ConnectedUdpSocket> socket_;
  EncryptionKeyPool send_pool_;
  EncryptionKeyPool recv_pool_;
  std::shared_ptr<SendCounter> send_nonce_;
  std::shared_ptr<ReplayWindow> window_;
  SealingOptions options_;
  AeadKey sealing_key_;
  CipherKey opening_source_;  // the key opening_key_ was built from
  AeadKey opening_key_;
  // The receive pool's following key, set up once and kept until the pool moves.
  struct Following {
    CipherKey source;
    AeadKey key;
  };
  std::optional<Following> following_;
  NonceCounter sealing_nonces_;
  // Scratch of the batch calls, made on first use.
  std::optional<DatagramBatch> sealed_out_;
  std::vector<std::uint8_t> opened_;
};

// Switches a plain socket to sealing: the sealed socket and our send-key list for the peer. A
// socket already sealed or host-carried comes back unchanged with no keys (and a warning).
struct EnabledEncryption {
  std::unique_ptr<ConnectedUdpSocket> socket;
  std::optional<SharedKeyPool> keys;
};
EnabledEncryption enable_encryption(std::unique_ptr<ConnectedUdpSocket> socket, SealingOptions options = {});

// Installs the peer's send-key list as the receive keys of a sealed socket. On any other kind the
// keys are dropped after a warning (success). An empty list is refused with an error.
std::expected<void, KeyListError> update_encrypted_socket_recv_keys(ConnectedUdpSocket& socket, SharedKeyPool keys);

}  // namespace sorvik_net::sockets::encrypted_udp
