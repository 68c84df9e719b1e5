/*
 * Wraps a connected UDP socket so that each datagram is sealed with an AEAD key before it is sent,
 * and opened and checked for replay after it is received. A sealed datagram is nonce, length
 * field, then ciphertext and tag. Sending checks the nonce threshold first and moves to the next
 * key of the send pool when it is reached; receiving notices the peer's move by trying the
 * following key of the receive pool. Both ends must therefore hold the same key list:
 * enable_encryption returns ours for the peer, and update_encrypted_socket_recv_keys installs the
 * peer's.
 */
#include "sorvik_net/sockets/encrypted_udp.h"

#include <fmt/core.h>

#include <array>
#include <chrono>
#include <cstring>

#include "sorvik_utils/log.h"

namespace sorvik_net::sockets::encrypted_udp {

namespace {
constexpr std::string_view kTarget = "sorvik_net::sockets::encrypted_udp";
namespace log = sorvik_utils::log;
using io::ErrorKind;
using Clock = std::chrono::steady_clock;

// Every failure to seal or open gives this same text, whether the length, the nonce or the cipher
// was the cause.
IoError encryption_error() { return IoError::custom(ErrorKind::InvalidData, "Encryption error"); }

// Call it only with a verdict other than Fresh: anything but TooOld is reported as a replay.
IoError replay_error(ReplayVerdict verdict) {
  return IoError::custom(ErrorKind::InvalidData, verdict == ReplayVerdict::TooOld
                                                     ? "Datagram too old for the replay window"
                                                     : "Replayed datagram");
}

// The clock is read only for the trace line that reports it. A flag beside a plain time rather
// than an optional time: building the optional on the stack stalled every seal on a read of the
// half-written value.
bool tracing() { return log::enabled(log::Level::Trace); }
// With tracing off this returns a zero time, which must not reach micros_since; callers test the
// same flag before they log.
Clock::time_point trace_start(bool on) { return on ? Clock::now() : Clock::time_point{}; }

long long micros_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

}  // namespace

// The keys are built from the pool members, not from the parameters, which have been moved from by
// then. Members are initialized in declaration order, so the pools have to stay declared before
// the keys, opening_source_ before opening_key_, and send_nonce_ before sealing_nonces_.
EncryptedUdpSocket::EncryptedUdpSocket(std::unique_ptr<ConnectedUdpSocket> socket, EncryptionKeyPool send_pool,
                                       EncryptionKeyPool recv_pool, std::shared_ptr<SendCounter> send_nonce,
                                       std::shared_ptr<ReplayWindow> window,
                                       SealingOptions options)
    : socket_(std::move(socket)),
      send_pool_(std::move(send_pool)),
      recv_pool_(std::move(recv_pool)),
      send_nonce_(std::move(send_nonce)),
      window_(std::move(window)),
      options_(options),
      sealing_key_(send_pool_.current_key()),
      opening_source_(recv_pool_.current_key()),
      opening_key_(opening_source_),
      sealing_nonces_(send_nonce_) {}

// The two pools are independent, one for each direction. The receive pool starts with keys made
// here, which rekey_recv_pool replaces once the peer's list arrives.
std::unique_ptr<EncryptedUdpSocket> EncryptedUdpSocket::create(std::unique_ptr<ConnectedUdpSocket> socket,
                                                               SealingOptions options) {
  return std::unique_ptr<EncryptedUdpSocket>(new EncryptedUdpSocket(
      std::move(socket), EncryptionKeyPool::create(kKeysPerPool, options.pool_cipher),
      EncryptionKeyPool::create(kKeysPerPool, options.pool_cipher), std::make_shared<SendCounter>(U128{0}),
      std::make_shared<ReplayWindow>(), options));
}

// The clone holds the same send counter and replay window through shared pointers, while its
// constructor builds its own AEAD keys from the current keys of the pools it is given.
std::expected<std::unique_ptr<ConnectedUdpSocket>, IoError> EncryptedUdpSocket::try_clone() const {
  auto socket = socket_->try_clone();
  if (!socket) return std::unexpected(socket.error());
  return std::unique_ptr<ConnectedUdpSocket>(new EncryptedUdpSocket(
      std::move(*socket), send_pool_, recv_pool_, send_nonce_, window_, options_));
}

// The rekey notice is dropped here. The receiving side can still follow, because open_into tries
// the next key of its pool when the current one fails.
std::expected<void, IoError> EncryptedUdpSocket::send_data(protocol::Bytes datagram) {
  auto sent = send(datagram);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return {};
}

std::expected<std::size_t, IoError> EncryptedUdpSocket::recv_data(std::span<std::uint8_t> buffer) {
  std::array<std::uint8_t, kReceiveBufferLen> scratch{};
  auto got = socket_->recv_data(scratch);
  if (!got) return std::unexpected(std::move(got.error()));
  const std::span<const std::uint8_t> datagram(scratch.data(), *got);
  // The first comparison keeps the subtraction from wrapping on a short datagram. If the plaintext
  // fits, it is opened straight into the caller's buffer: with a 1200-byte buffer, a datagram of
  // 1200 + kSealOverhead bytes takes this path and one a byte longer does not. A datagram too
  // short to be sealed falls through and is refused by open_into.
  if (datagram.size() >= kSealOverhead && datagram.size() - kSealOverhead <= buffer.size()) {
    return open_into(datagram, buffer);
  }
  // Open it in full first: only an authentic plaintext is reported as too long.
  std::array<std::uint8_t, kReceiveBufferLen> plain{};
  auto opened = open_into(datagram, plain);
  if (!opened) return opened;
  if (*opened > buffer.size()) {
    log::error(kTarget, "Given buffer can't fit incoming decrypted data: {} > {}", *opened, buffer.size());
    // Invalid data, so the reader drops this one datagram instead of ending the session over it.
    return std::unexpected(
        IoError::custom(ErrorKind::InvalidData, fmt::format("Buffer too small {} > {}", *opened, buffer.size())));
  }
  std::memcpy(buffer.data(), plain.data(), *opened);
  return *opened;
}

std::expected<void, IoError> EncryptedUdpSocket::set_buffer_size(SocketBufferKind kind, std::size_t size) {
  return kind == SocketBufferKind::Send ? socket_->set_send_buffer_size(size) : socket_->set_recv_buffer_size(size);
}

// The threshold is checked before sealing, so the datagram that triggers a key change is already
// sealed under the new key. The notice is returned only after the send succeeded.
std::expected<std::optional<RekeyNotice>, IoError> EncryptedUdpSocket::send(std::span<const std::uint8_t> plaintext) {
  auto notice = rekey_if_needed();
  if (!notice) return std::unexpected(std::move(notice.error()));
  auto sealed = encrypt_data(plaintext);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  if (auto sent = socket_->send_data(std::move(*sealed)); !sent) return std::unexpected(std::move(sent.error()));
  return std::move(*notice);
}

std::expected<protocol::Bytes, IoError> EncryptedUdpSocket::recv() {
  std::array<std::uint8_t, kReceiveBufferLen> scratch{};
  auto got = socket_->recv_data(scratch);
  if (!got) return std::unexpected(std::move(got.error()));
  return decrypt_data(std::span<const std::uint8_t>(scratch.data(), *got));
}

// The inner socket is connected, so its peer address stands for the sender. It is looked up after
// the datagram was opened, so if the lookup fails that datagram is lost.
std::expected<std::pair<protocol::Bytes, SocketAddress>, IoError> EncryptedUdpSocket::recv_from() {
  auto plain = recv();
  if (!plain) return std::unexpected(std::move(plain.error()));
  auto from = socket_->peer_addr();
  if (!from) return std::unexpected(std::move(from.error()));
  return std::pair{std::move(*plain), *from};
}

std::expected<protocol::Bytes, IoError> EncryptedUdpSocket::encrypt_data(std::span<const std::uint8_t> plaintext) {
  const bool traced = tracing();
  const auto start = trace_start(traced);
  const std::size_t n = plaintext.size();
  // The sealed length must fit its 16-bit field; GnuTLS's own limits lie far above it.
  if (n > kLargestPlaintext) return std::unexpected(encryption_error());
  protocol::Bytes datagram(n + kSealOverhead);
  if (auto sealed = seal_into(plaintext, datagram); !sealed) return std::unexpected(std::move(sealed.error()));
  if (traced) log::trace(kTarget, "Encrypt {} bytes to {} bytes in {}us", n, datagram.size(), micros_since(start));
  return datagram;
}

// Seals into the caller's buffer and returns the sealed length, which lets send_batch reuse its
// slots without an allocation for each datagram. `out` may be longer than needed; only the first n
// + kSealOverhead bytes are used.
std::expected<std::size_t, IoError> EncryptedUdpSocket::seal_into(std::span<const std::uint8_t> plaintext,
                                                                  std::span<std::uint8_t> out) {
  const std::size_t n = plaintext.size();
  if (n > kLargestPlaintext || out.size() < n + kSealOverhead) return std::unexpected(encryption_error());
  const auto nonce = out.first<kNonceLen>();
  // The nonce is written directly into the datagram's prefix and taken before the cipher runs. A
  // seal that then fails leaves a gap in the sequence, which is harmless, whereas using one nonce
  // twice under the same key would break the AEAD's guarantees.
  if (!sealing_nonces_.advance_into(nonce)) return std::unexpected(encryption_error());
  const auto sealed_len = static_cast<std::uint16_t>(n + kTagLen);
  // The length counts ciphertext and tag but not the header, low byte first: 300 (0x012C) is
  // stored as 0x2C, 0x01.
  out[12] = static_cast<std::uint8_t>(sealed_len);
  out[13] = static_cast<std::uint8_t>(sealed_len >> 8);
  if (!sealing_key_.seal(nonce, plaintext, out.subspan(kHeaderLen, n + kTagLen))) {
    return std::unexpected(encryption_error());
  }
  return n + kSealOverhead;
}

// Seals the datagrams from `from` onward into a second batch and passes that to the inner socket
// in one call. The plaintext batch is left untouched, so the caller can retry from the first
// datagram that did not go out.
BatchSendResult EncryptedUdpSocket::send_batch(const DatagramBatch& batch, std::size_t from) {
  const std::size_t count = batch.size() > from ? batch.size() - from : 0;
  const std::size_t slot = batch.slot_size() + kSealOverhead;
  // The sealed batch is kept between calls and rebuilt only when it has too few slots or they are
  // too small. Sizing it by the source's slot count spares a rebuild when a later call starts at a
  // lower `from`.
  if (!sealed_out_ || sealed_out_->slot_count() < count || sealed_out_->slot_size() < slot) {
    sealed_out_.emplace(std::max(count, batch.slot_count()), slot);
  }
  DatagramBatch& out = *sealed_out_;
  out.clear();
  std::optional<IoError> failed;
  for (std::size_t i = from; i < batch.size(); ++i) {
    // Checked for each datagram, so a key change can fall in the middle of a batch: those before
    // it stay sealed under the old key and those after it use the new one.
    if (auto notice = rekey_if_needed(); !notice) {
      failed = std::move(notice.error());
      break;
    }
    auto sealed = seal_into(batch[i], out.next_slot());
    if (!sealed) {
      failed = std::move(sealed.error());
      break;
    }
    out.commit(*sealed);
  }
  // Datagrams sealed before a failure are still sent. With `from` 4 and a seal failure at 6,
  // datagrams 4 and 5 go out, `sent` is 2, and the error belongs to 4 + 2 = 6 as BatchSendResult
  // requires. An error of the socket takes precedence, since it concerns an earlier datagram.
  BatchSendResult result = out.empty() ? BatchSendResult{} : socket_->send_batch(out, 0);
  if (!result.error && failed) result.error = std::move(failed);
  return result;
}

std::expected<void, IoError> EncryptedUdpSocket::recv_batch(DatagramBatch& batch, std::size_t max) {
  const std::size_t limit = batch.datagram_limit();
  // The inner socket cuts datagrams to the batch's limit, and a sealed one is longer than its
  // plaintext; cut short, it would lose part of its tag and fail to open. The owner's limit is
  // restored before the error check, so a failed receive does not leave it raised.
  batch.set_datagram_limit(std::max(limit + kSealOverhead, kReceiveBufferLen));
  auto got = socket_->recv_batch(batch, max);
  batch.set_datagram_limit(limit);
  if (!got) return got;
  if (opened_.size() < kReceiveBufferLen) opened_.resize(kReceiveBufferLen);
  std::vector<std::span<std::uint8_t>> kept;
  kept.reserve(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto datagram = batch.view(i);
    auto opened = open_into(datagram, opened_);
    if (!opened) {
      // One bad datagram does not fail the batch: its error goes to the refusals and the rest are
      // still opened. The call can thus succeed with no datagrams left in the batch.
      batch.refuse(std::move(opened.error()));
      continue;
    }
    if (*opened > limit) {
      log::error(kTarget, "Given buffer can't fit incoming decrypted data: {} > {}", *opened, limit);
      batch.refuse(IoError::custom(ErrorKind::InvalidData, fmt::format("Buffer too small {} > {}", *opened, limit)));
      continue;
    }
    // The plaintext goes back over the start of its own sealed view. It is shorter by
    // kSealOverhead, so it cannot reach a neighbouring datagram that shares the slot.
    std::memcpy(datagram.data(), opened_.data(), *opened);
    kept.push_back(datagram.first(*opened));
  }
  batch.set_views(std::move(kept));
  return {};
}

std::expected<protocol::Bytes, IoError> EncryptedUdpSocket::decrypt_data(std::span<const std::uint8_t> datagram) {
  // A datagram shorter than the overhead gets an empty buffer instead of a wrapped size; open_into
  // refuses it before touching the output.
  protocol::Bytes plain(datagram.size() >= kSealOverhead ? datagram.size() - kSealOverhead : 0);
  auto opened = open_into(datagram, plain);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return plain;
}

// Returns the key after the current one in the receive pool, or null if there is none to try. The
// prepared AEAD key is cached with its source, so a run of undecipherable datagrams does not set
// it up again each time. The pointer holds until a later call replaces the cached entry.
AeadKey* EncryptedUdpSocket::following_key() {
  CipherKey next = recv_pool_.following_key();
  // A one-slot pool (or a list repeating a key) has no other key to move to; trying the current
  // key again would let a replay through.
  if (next == opening_source_) return nullptr;
  if (!following_ || !(following_->source == next)) following_.emplace(Following{next, AeadKey(next)});
  return &following_->key;
}

// Opens one sealed datagram into `out` and returns the plaintext length. The caller must provide
// at least datagram.size() - kSealOverhead bytes, and `out` must not overlap the datagram, because
// the sealed bytes may be read a second time under the following key.
std::expected<std::size_t, IoError> EncryptedUdpSocket::open_into(std::span<const std::uint8_t> datagram,
                                                                  std::span<std::uint8_t> out) {
  const bool traced = tracing();
  const auto start = trace_start(traced);
  if (datagram.size() < kSealOverhead) return std::unexpected(encryption_error());
  // The nonce is the datagram's prefix as it stands. The length field is not authenticated and not
  // read: everything after it is ciphertext and tag.
  const NonceView nonce = datagram.first<kNonceLen>();
  const U128 value = nonce_value(datagram.data());
  const auto sealed = datagram.subspan(kHeaderLen);
  const std::size_t n = sealed.size() - kTagLen;
  const auto plain = out.first(n);
  if (opening_key_.open(nonce, sealed, plain)) {
    // Authentic under the current key; the window says whether it came before. A replay is refused
    // with nothing of it left in `out`.
    if (const ReplayVerdict accepted = window_->accept(value); accepted != ReplayVerdict::Fresh) {
      std::fill(plain.begin(), plain.end(), std::uint8_t{0});
      return std::unexpected(replay_error(accepted));
    }
  } else {
    // The peer's send side moves to the next key of its pool at its nonce threshold, and no
    // message tells us: a datagram that opens under the following key means that it has.
    AeadKey* candidate = following_key();
    if (candidate == nullptr || !candidate->open(nonce, sealed, plain)) {
      // Neither key opened it, so the nonce is unproven: check is used only to choose the error,
      // in place of accept, which would record it.
      const ReplayVerdict seen = window_->check(value);
      if (seen != ReplayVerdict::Fresh) return std::unexpected(replay_error(seen));
      return std::unexpected(encryption_error());
    }
    log::info(kTarget, "Peer moved to its next send key: following with the receive key pool");
    // The peer refilled its retired slot with a key we were never told; keep ours there.
    const CipherKey following = following_->source;
    (void)recv_pool_.next_key(recv_pool_.current_key());
    // This must come before the accept below: it clears the window, and the datagram just opened
    // has to be the first one recorded under the new key, or its replay would pass.
    rekey_recv(following);
    (void)window_->accept(value);
  }
  if (traced) log::trace(kTarget, "Decrypt {} bytes to {} bytes in {}us", datagram.size(), n, micros_since(start));
  return n;
}

std::expected<std::optional<RekeyNotice>, IoError> EncryptedUdpSocket::rekey_if_needed() {
  // Reaching the threshold is enough: with a threshold of 1000, a counter of 999 keeps the key and
  // 1000 changes it.
  if (send_nonce_->load() < options_.rekey_threshold) return std::optional<RekeyNotice>{};
  log::trace(kTarget, "Re-keying due to exceeding nonce threshold");
  auto notice = initiate_rekey();
  if (!notice) return std::unexpected(std::move(notice.error()));
  return std::optional<RekeyNotice>(std::move(*notice));
}

// Moves the send pool on, restarts the nonces and rebuilds the sealing key, which belong together:
// restarting the counter under the old key would repeat nonces. If the pool yields no key, it
// returns before touching the counter or the key in use.
std::expected<RekeyNotice, IoError> EncryptedUdpSocket::initiate_rekey() {
  auto fresh = send_pool_.next_key();
  if (!fresh) return std::unexpected(IoError::custom(ErrorKind::InvalidInput, "Received no new key upon rekey"));
  log::info(kTarget, "Socket send re-keying, resetting nonces");
  const U128 last_nonce = send_nonce_->reset() - 1;  // wraps for a socket that never sealed
  sealing_key_ = AeadKey(send_pool_.current_key());
  return RekeyNotice{last_nonce, *fresh};
}

// The window is cleared because the peer's nonces start again with its new key. If it still
// remembered nonces near 1000, the first low ones under the new key would be refused as too old.
// The source key is kept beside the AEAD key so that following_key can compare it with the pool's
// next one.
void EncryptedUdpSocket::rekey_recv(const CipherKey& key) {
  log::info(kTarget, "Socket recv re-keying, resetting nonces");
  window_->reset();
  opening_source_ = key;
  opening_key_ = AeadKey(key);
}

// An empty list is refused before anything changes, so the old pool and key stay in use. Otherwise
// the whole pool is replaced and opening restarts at its current key with a cleared window.
std::expected<void, KeyListError> EncryptedUdpSocket::rekey_recv_pool(SharedKeyPool keys) {
  if (keys.keys.empty()) return std::unexpected(KeyListError{"The peer sent an empty key list"});
  recv_pool_.replace_with_shared(std::move(keys));
  rekey_recv(recv_pool_.current_key());
  return {};
}

// Gives back the plain socket; the wrapper and its sealing state are destroyed with the argument,
// so later traffic on the socket is unsealed.
std::unique_ptr<ConnectedUdpSocket> EncryptedUdpSocket::into_socket(std::unique_ptr<EncryptedUdpSocket> socket) {
  return std::move(socket->socket_);
}

EnabledEncryption enable_encryption(std::unique_ptr<ConnectedUdpSocket> socket, SealingOptions options) {
  // Only a plain UDP socket is wrapped. Any other kind is handed back as it came, and the absent
  // keys tell the caller that there is nothing to send to the peer.
  if (socket->kind() != connected_socket::SocketKind::Udp) {
    log::warn(kTarget, "enable_encryption() called on unsupported socket, already encrypted or external?");
    return EnabledEncryption{std::move(socket), std::nullopt};
  }
  log::info(kTarget, "UDP encryption enabling, returning our keys");
  auto sealed = EncryptedUdpSocket::create(std::move(socket), options);
  auto keys = sealed->shared_send_key_pool();
  return EnabledEncryption{std::move(sealed), std::move(keys)};
}

std::expected<void, KeyListError> update_encrypted_socket_recv_keys(ConnectedUdpSocket& socket, SharedKeyPool keys) {
  // A socket that is not sealed is no error: the keys are dropped with a warning and the call
  // succeeds, so success alone does not prove that they were installed.
  auto* sealed = dynamic_cast<EncryptedUdpSocket*>(&socket);
  if (sealed == nullptr) {
    log::warn(kTarget, "update_encrypted_socket_recv_keys() called on unsupported socket, non-encrypted or external?");
    return {};
  }
  return sealed->rekey_recv_pool(std::move(keys));
}

}  // namespace sorvik_net::sockets::encrypted_udp
