/*
 * Drives one QUIC connection on ngtcp2 and GnuTLS for two kinds of callers. The endpoint thread
 * passes datagrams to on_datagram and calls service, which handles expired timers and writes
 * packets to the sink. Application threads open or accept streams, read, write and close, waiting
 * on cv_ where needed. Both sides meet in the stream buffers under mu_, which is also held while
 * ngtcp2 runs the callbacks. Calls that leave something to send wake the endpoint. phase_ tells
 * waiters that the connection is over; finished_ tells the endpoint to stop driving ngtcp2.
 */
#include "tessa_sync_quic/internal/connection_core.h"

#include "sorvik_utils/log.h"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>

namespace tessa_sync_quic::internal {
namespace {

constexpr std::string_view kConnectionCoreTarget = "tessa_sync_quic::connection";
// Within the 20-byte limit that QUIC version 1 sets for connection ids.
constexpr std::size_t kCidLen = 18;
// Smallest capacity reserved for a chunk, so later small pieces can be appended. After a 100-byte
// write, 16,284 bytes are still free.
constexpr std::size_t kSmallChunk = 16 * 1024;
// Limit on the chunks offered to ngtcp2 in one call; a stream with more of them needs further
// rounds of the write loop.
constexpr std::size_t kMaxVecs = 16;
// Limit on packets per write_packets call, which bounds how long one connection keeps the endpoint
// thread busy and mu_ locked.
constexpr std::size_t kMaxBurst = 256;

ngtcp2_tstamp now_ts() { return to_tstamp(Clock::now()); }

// ngtcp2 counts in nanoseconds: 30 ms becomes 30 * 1,000,000 = 30,000,000.
ngtcp2_duration to_duration(std::chrono::milliseconds ms) {
  return static_cast<ngtcp2_duration>(ms.count()) * NGTCP2_MILLISECONDS;
}

void random_bytes(std::uint8_t* dest, std::size_t len) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); }

ngtcp2_cid random_cid() {
  ngtcp2_cid cid{};
  cid.datalen = kCidLen;
  random_bytes(cid.data, cid.datalen);
  return cid;
}

// The user pointer is the raw core given to ngtcp2 at creation. It stays valid in callbacks
// because the core owns conn_ and deletes it in its destructor.
ConnectionCore* self(void* user) { return static_cast<ConnectionCore*>(user); }

}  // namespace

// Keeps the clock's own epoch, so that ngtcp2's expiry times, turned back by from_tstamp, compare
// directly with Clock::now().
ngtcp2_tstamp to_tstamp(Clock::time_point t) {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

Clock::time_point from_tstamp(ngtcp2_tstamp ts) {
  // ngtcp2 reports UINT64_MAX when no timer is armed. Converted as it stands it would wrap to -1
  // ns, a time long past, and the endpoint would take it as due.
  if (ts == UINT64_MAX) return Clock::time_point::max();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ts)));
}

// ---------------------------------------------------------------- Waker, CidRegistry

Waker::Waker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
Waker::~Waker() {
  // eventfd returns -1 on failure, and then there is nothing to close.
  if (fd_ >= 0) ::close(fd_);
}
void Waker::wake() const {
  // The first wake sets the flag and writes to the eventfd; later ones find the flag set and skip
  // the system call until drain clears it.
  if (pending_.exchange(true, std::memory_order_acq_rel)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}
void Waker::drain() const {
  std::uint64_t value = 0;
  [[maybe_unused]] auto n = ::read(fd_, &value, sizeof value);
  // Cleared only after the read: a wake in between then writes again rather than being lost.
  pending_.exchange(false, std::memory_order_acq_rel);
}

void CidRegistry::add(std::span<const std::uint8_t> cid, const std::shared_ptr<ConnectionCore>& core) {
  std::lock_guard lock(mu_);
  // Adding an id again replaces its entry. The map does not keep the connection alive, which is
  // why find has to lock the entry.
  map_[std::vector<std::uint8_t>(cid.begin(), cid.end())] = core;
}
void CidRegistry::remove(std::span<const std::uint8_t> cid) {
  std::lock_guard lock(mu_);
  if (auto it = map_.find(cid); it != map_.end()) map_.erase(it);
}
// Also sweeps out entries whose connection is already gone, since those can no longer be matched
// by address.
void CidRegistry::remove_all_of(const ConnectionCore* core) {
  std::lock_guard lock(mu_);
  std::erase_if(map_, [core](const auto& entry) {
    auto held = entry.second.lock();
    return !held || held.get() == core;
  });
}
std::shared_ptr<ConnectionCore> CidRegistry::find(std::span<const std::uint8_t> cid) const {
  std::lock_guard lock(mu_);
  auto it = map_.find(cid);
  // Null for an unknown id and also for one whose connection has been destroyed. Otherwise the
  // result keeps the connection alive while the caller uses it.
  return it == map_.end() ? nullptr : it->second.lock();
}

// ---------------------------------------------------------------- creation

ConnectionCore::ConnectionCore(bool server, const Path& path, const TransportSettings& settings, std::shared_ptr<CidRegistry> cids,
                               std::shared_ptr<Waker> waker)
    : server_(server), path_(path), settings_(settings), cids_(std::move(cids)), waker_(std::move(waker)) {
  packet_buffer_.resize(kMaxUdpPayload);
}

ConnectionCore::~ConnectionCore() {
  // The ngtcp2 connection goes first because it holds session_ as its TLS handle. Either one is
  // null if creation stopped part way.
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
  if (session_ != nullptr) gnutls_deinit(session_);
}

// The tables are built once, on the first call, and then shared by the connections: index 0 is for
// clients, index 1 for servers. They differ just in the callbacks for the first packets of a
// handshake, and a client also handles Retry.
const ngtcp2_callbacks& ConnectionCore::callbacks(bool server) {
  static const std::array<ngtcp2_callbacks, 2> built = [] {
    ngtcp2_callbacks base{};
    base.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    base.encrypt = ngtcp2_crypto_encrypt_cb;
    base.decrypt = ngtcp2_crypto_decrypt_cb;
    base.hp_mask = ngtcp2_crypto_hp_mask_cb;
    base.update_key = ngtcp2_crypto_update_key_cb;
    base.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    base.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    base.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    base.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    base.handshake_completed = on_handshake_completed;
    base.handshake_confirmed = on_handshake_confirmed;
    base.recv_stream_data = on_recv_stream_data;
    base.acked_stream_data_offset = on_acked_stream_data;
    base.stream_open = on_stream_open;
    base.stream_close = on_stream_close;
    base.stream_reset = on_stream_reset;
    base.stream_stop_sending = on_stream_stop_sending;
    base.extend_max_local_streams_bidi = on_extend_max_streams;
    base.extend_max_stream_data = on_extend_max_stream_data;
    base.rand = on_rand;
    base.get_new_connection_id = on_get_new_connection_id;
    base.remove_connection_id = on_remove_connection_id;
    std::array<ngtcp2_callbacks, 2> both{base, base};
    both[0].client_initial = ngtcp2_crypto_client_initial_cb;
    both[0].recv_retry = ngtcp2_crypto_recv_retry_cb;
    both[1].recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    return both;
  }();
  return built[server ? 1 : 0];
}

namespace {

// ngtcp2's own trace, for debugging a handshake by hand (TESSA_QUIC_NGTCP2_LOG=1).
void print_ngtcp2_log(void*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

void fill_settings(ngtcp2_settings& s, const TransportSettings& t) {
  ngtcp2_settings_default(&s);
  s.initial_ts = now_ts();
  s.cc_algo = NGTCP2_CC_ALGO_CUBIC;
  s.handshake_timeout = to_duration(t.handshake_timeout);
  // Zero turns off ngtcp2's automatic window growth, so the receive windows keep the sizes set in
  // fill_params.
  s.max_stream_window = 0;
  s.max_window = 0;
  if (const char* debug = std::getenv("TESSA_QUIC_NGTCP2_LOG"); debug != nullptr && *debug == '1') {
    s.log_printf = print_ngtcp2_log;
  }
}

void fill_params(ngtcp2_transport_params& p, const TransportSettings& t) {
  ngtcp2_transport_params_default(&p);
  // These limits are the credit the peer starts with. read gives credit back as bytes are
  // consumed, so a slow reader holds its sender to about one window.
  p.initial_max_stream_data_bidi_local = t.stream_receive_window;
  p.initial_max_stream_data_bidi_remote = t.stream_receive_window;
  p.initial_max_stream_data_uni = t.stream_receive_window;
  p.initial_max_data = t.connection_receive_window;
  p.initial_max_streams_bidi = t.max_bidi_streams;
  p.initial_max_streams_uni = t.max_uni_streams;
  p.max_idle_timeout = to_duration(t.idle_timeout);
  p.active_connection_id_limit = 4;
}

PacketPath packet_path(const ngtcp2_path& p) {
  PacketPath out;
  std::memcpy(&out.local, p.local.addr, p.local.addrlen);
  out.local_len = p.local.addrlen;
  std::memcpy(&out.remote, p.remote.addr, p.remote.addrlen);
  out.remote_len = p.remote.addrlen;
  return out;
}

// The result points into p instead of copying it, so p has to outlive the ngtcp2 call that uses
// the path.
ngtcp2_path path_of(ConnectionCore::Path& p) {
  ngtcp2_path path{};
  path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&p.local);
  path.local.addrlen = p.local_len;
  path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&p.remote);
  path.remote.addrlen = p.remote_len;
  return path;
}

}  // namespace

// conn_ must exist already, since the TLS binding carries it. On failure session_ stays null and
// the caller drops the unfinished core, whose destructor frees conn_.
std::expected<void, Error> ConnectionCore::init_tls(std::shared_ptr<TlsCredentials> credentials, const SessionOptions& tls) {
  binding_.credentials = std::move(credentials);
  binding_.conn = conn_;
  auto session = make_session(binding_, tls);
  if (!session) return std::unexpected(session.error());
  session_ = *session;
  ngtcp2_conn_set_tls_native_handle(conn_, session_);
  ngtcp2_conn_set_keep_alive_timeout(conn_, to_duration(settings_.keep_alive));
  return {};
}

// The core must already be owned by a shared_ptr, or shared_from_this throws; this step therefore
// cannot move into the constructor.
void ConnectionCore::register_scids() {
  const std::size_t n = ngtcp2_conn_get_num_scid(conn_);
  std::vector<ngtcp2_cid> scids(n);
  ngtcp2_conn_get_scid(conn_, scids.data());
  for (const auto& cid : scids) {
    registered_cids_.emplace_back(cid.data, cid.data + cid.datalen);
    cids_->add(registered_cids_.back(), shared_from_this());
  }
}

std::expected<std::shared_ptr<ConnectionCore>, Error> ConnectionCore::accept(const ngtcp2_pkt_hd& initial, const Path& path,
                                                                             std::shared_ptr<TlsCredentials> credentials,
                                                                             const SessionOptions& tls, const TransportSettings& settings,
                                                                             std::shared_ptr<CidRegistry> cids, std::shared_ptr<Waker> waker) {
  // Ownership is set up first, so that each error return below frees whatever exists by then and
  // register_scids can use shared_from_this.
  std::shared_ptr<ConnectionCore> core(new ConnectionCore(true, path, settings, std::move(cids), std::move(waker)));
  ngtcp2_settings s;
  fill_settings(s, settings);
  ngtcp2_transport_params p;
  fill_params(p, settings);
  // The client compares this value with the destination id it put in its first Initial packet, and
  // fails the handshake if they differ.
  p.original_dcid = initial.dcid;
  p.stateless_reset_token_present = 1;
  random_bytes(p.stateless_reset_token, sizeof p.stateless_reset_token);
  const ngtcp2_cid scid = random_cid();
  ngtcp2_path np = path_of(core->path_);
  if (int rv = ngtcp2_conn_server_new(&core->conn_, &initial.scid, &scid, &np, initial.version, &callbacks(true), &s, &p, nullptr,
                                      core.get());
      rv != 0) {
    return std::unexpected(Error::connection(ConnectionError::transport(NGTCP2_INTERNAL_ERROR, ngtcp2_strerror(rv))));
  }
  if (auto ok = core->init_tls(std::move(credentials), tls); !ok) return std::unexpected(ok.error());
  core->register_scids();
  // The client keeps addressing its own first connection id until it learns ours.
  core->registered_cids_.emplace_back(initial.dcid.data, initial.dcid.data + initial.dcid.datalen);
  // Without this entry a repeated Initial, or further handshake packets sent before the client has
  // our reply, would not find this connection.
  core->cids_->add(core->registered_cids_.back(), core);
  return core;
}

std::expected<std::shared_ptr<ConnectionCore>, Error> ConnectionCore::connect(const Path& path, std::shared_ptr<TlsCredentials> credentials,
                                                                              const SessionOptions& tls, const TransportSettings& settings,
                                                                              std::shared_ptr<CidRegistry> cids, std::shared_ptr<Waker> waker) {
  std::shared_ptr<ConnectionCore> core(new ConnectionCore(false, path, settings, std::move(cids), std::move(waker)));
  ngtcp2_settings s;
  fill_settings(s, settings);
  ngtcp2_transport_params p;
  fill_params(p, settings);
  // A client makes up the first id for the server at random and uses it until the server's reply
  // brings the server's own choice.
  const ngtcp2_cid dcid = random_cid();
  const ngtcp2_cid scid = random_cid();
  ngtcp2_path np = path_of(core->path_);
  if (int rv = ngtcp2_conn_client_new(&core->conn_, &dcid, &scid, &np, NGTCP2_PROTO_VER_V1, &callbacks(false), &s, &p, nullptr,
                                      core.get());
      rv != 0) {
    return std::unexpected(Error::connect(ngtcp2_strerror(rv)));
  }
  if (auto ok = core->init_tls(std::move(credentials), tls); !ok) return std::unexpected(ok.error());
  core->register_scids();
  return core;
}

// ---------------------------------------------------------------- endpoint thread

void ConnectionCore::on_datagram(const Path& path, std::span<const std::uint8_t> data, const PacketSink& sink) {
  std::lock_guard lock(mu_);
  if (finished_) {
    answer_while_closing(sink);
    return;
  }
  // A local close waits for service to send its frame, and nothing the peer sends now can change
  // the outcome.
  if (close_request_) return;
  Path incoming = path;
  ngtcp2_path np = path_of(incoming);
  ngtcp2_pkt_info pi{};
  // While this is set, notify_waiters just records that a wake-up is due and service delivers it.
  // Several datagrams read in a row thus cause one wake-up, and service has to run after reading
  // or readers would sleep on.
  reading_ = true;
  const int rv = ngtcp2_conn_read_pkt(conn_, &np, &pi, data.data(), data.size(), now_ts());
  reading_ = false;
  if (rv == 0) return;
  switch (rv) {
    // The peer closed the connection. A draining endpoint must not send, so closing_ stays empty
    // and finished() becomes true at once.
    case NGTCP2_ERR_DRAINING: {
      ngtcp2_connection_close_error ccerr;
      ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
      std::string reason(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
      if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
        mark_closed(ConnectionError::application_closed(ccerr.error_code, std::move(reason)));
      } else {
        mark_closed(ConnectionError::peer_closed(ccerr.error_code, ccerr.frame_type, std::move(reason)));
      }
      finished_ = true;
      return;
    }
    // Both codes ask for the connection state to be discarded, so no close frame goes out.
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      mark_closed(ConnectionError::of(ConnectionError::Kind::LocallyClosed));
      finished_ = true;
      return;
    case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
      mark_closed(ConnectionError::of(ConnectionError::Kind::VersionMismatch));
      finished_ = true;
      return;
    // Just this packet is dropped; the connection goes on.
    case NGTCP2_ERR_DISCARD_PKT:
      return;
    default:
      fail_locally(rv, sink);
      return;
  }
}

// Turns an ngtcp2 error into a close frame for the peer and a TransportError for local callers.
// ccerr points at the bytes of reason, so the string may be moved into the error only after
// send_close_frame has run.
void ConnectionCore::fail_locally(int liberr, const PacketSink& sink) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  std::string reason;
  if (liberr == NGTCP2_ERR_CRYPTO) {
    std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
    // A refusal by our own certificate check goes before the alert that ngtcp2 holds, so the peer
    // receives the refusal's words. With alert 40 the error code becomes 0x100 + 40 = 0x128.
    if (binding_.verdict.refusal) {
      reason = binding_.verdict.refusal->reason;
      alert = binding_.verdict.refusal->alert;
    } else {
      // gnutls_alert_get_name returns null for an alert it does not know, and a std::string must
      // not be built from null.
      reason = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert)) ? gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert)) : "";
    }
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                                               reason.size());
  } else {
    reason = ngtcp2_strerror(liberr);
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                                            reason.size());
  }
  sorvik_utils::log::debug(kConnectionCoreTarget, "Closing connection after local error: {} ({})", reason, ngtcp2_strerror(liberr));
  send_close_frame(ccerr, sink);
  mark_closed(ConnectionError::transport(ccerr.error_code, std::move(reason)));
  finished_ = true;
}

void ConnectionCore::send_close_frame(const ngtcp2_connection_close_error& ccerr, const PacketSink& sink) {
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  const auto now = Clock::now();
  const auto pto = std::chrono::nanoseconds(ngtcp2_conn_get_pto(conn_));
  const auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, packet_buffer_.data(), kMaxUdpPayload, &ccerr, to_tstamp(now));
  // If nothing was written, closing_ stays empty and there is no closing period to wait for.
  if (n <= 0) return;
  Closing closing;
  // packet_buffer_ is shared by later writes, so the packet gets its own copy for
  // answer_while_closing.
  closing.packet.assign(packet_buffer_.begin(), packet_buffer_.begin() + n);
  closing.path = packet_path(ps.path);
  // The closing period (RFC 9000 10.2): long enough for the peer's retransmissions to reach us.
  closing.until = now + std::chrono::duration_cast<Clock::duration>(3 * pto);
  sink(closing.path, closing.packet);
  closing_ = std::move(closing);
}

void ConnectionCore::answer_while_closing(const PacketSink& sink) {
  // Without closing_ there is no packet of ours to repeat, as after a close by the peer or a
  // time-out, so the core stays silent.
  if (!closing_ || Clock::now() >= closing_->until) return;
  // The same packet again (RFC 9000 10.2.1), to the 1st, 2nd, 4th, 8th ... packet that arrives,
  // so a peer that keeps sending cannot make us send at its rate.
  if (++closing_->received < closing_->next_answer) return;
  closing_->next_answer *= 2;
  sink(closing_->path, closing_->packet);
}

// Closes during the call itself instead of waiting for the next service. If close() has already
// queued a request, its code and reason replace the arguments, so the peer gets what the
// application chose.
void ConnectionCore::close_now(std::uint64_t code, std::string_view reason, const PacketSink& sink) {
  std::lock_guard lock(mu_);
  if (finished_) return;
  if (close_request_) {
    code = close_request_->first;
    reason = close_request_->second;
  }
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_set_application_error(&ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  if (!ngtcp2_conn_is_in_closing_period(conn_) && !ngtcp2_conn_is_in_draining_period(conn_)) send_close_frame(ccerr, sink);
  // Changes nothing if close() came first, because mark_closed keeps the earlier reason.
  mark_closed(ConnectionError::of(ConnectionError::Kind::LocallyClosed));
  finished_ = true;
}

void ConnectionCore::service(const PacketSink& sink) {
  std::lock_guard lock(mu_);
  // Delivers the wake-up that notify_waiters put off during reading. It stands before the
  // finished_ test so that waiters get it even if the connection has ended since.
  if (std::exchange(wake_due_, false)) cv_.notify_all();
  if (finished_) return;
  // close() has already set phase_ and error_, so the frame is all that is left. Returning here
  // means that stream data still buffered is not written.
  if (close_request_) {
    ngtcp2_connection_close_error ccerr;
    const auto& [code, reason] = *close_request_;
    ngtcp2_connection_close_error_set_application_error(&ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
    send_close_frame(ccerr, sink);
    finished_ = true;
    return;
  }
  const ngtcp2_tstamp now = now_ts();
  if (ngtcp2_conn_get_expiry(conn_) <= now) {
    const int rv = ngtcp2_conn_handle_expiry(conn_, now);
    // Both time-outs end the connection without a frame. closing_ stays empty, so finished() is
    // true at once.
    if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
      mark_closed(ConnectionError::of(ConnectionError::Kind::TimedOut));
      finished_ = true;
      return;
    }
    if (rv != 0) {
      fail_locally(rv, sink);
      return;
    }
  }
  write_packets(sink);
}

// Fills packets until ngtcp2 has nothing it may send or the burst is used up. Each round offers
// the unsent chunks of one stream. With no stream left it passes id -1, which lets ngtcp2 write
// its own frames, such as acknowledgements, and complete a packet begun in an earlier round.
void ConnectionCore::write_packets(const PacketSink& sink) {
  if (finished_) return;
  const ngtcp2_tstamp ts = now_ts();
  // ngtcp2 sizes packets to the path itself; a buffer of the largest payload lets its path MTU
  // probes (larger than the path's current size) go out.
  const std::size_t path_payload = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
  // A quantum of 14,520 bytes with 1,452-byte packets gives a burst of 10. A quantum smaller than
  // one packet gives 0, which is raised to 1 so that the call can still send.
  const std::size_t burst = std::clamp<std::size_t>(ngtcp2_conn_get_send_quantum(conn_) / std::max<std::size_t>(path_payload, 1), 1, kMaxBurst);

  std::vector<std::int64_t> candidates;
  for (const auto& [id, s] : streams_) {
    // A stream takes part if it has unsent bytes or an end mark still to send; one that was
    // finished without new data has just the latter.
    if (!s.stop_code && !s.closed && (s.written_offset < s.buffered_end || (s.fin_requested && !s.fin_written))) candidates.push_back(id);
  }
  std::size_t next = 0;
  std::size_t sent = 0;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  for (;;) {
    Stream* s = nullptr;
    std::int64_t sid = -1;
    if (!candidates.empty()) {
      // Wraps round after the last stream, so the streams take turns.
      next %= candidates.size();
      sid = candidates[next];
      s = &streams_.at(sid);
    }
    std::array<ngtcp2_vec, kMaxVecs> vecs{};
    std::size_t vcnt = 0;
    // Lets ngtcp2 return NGTCP2_ERR_WRITE_MORE while the packet has room, so the next round can
    // add data from another stream to the same packet.
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    std::size_t offered = 0;
    if (s != nullptr) {
      // The position applies to the first unsent chunk; the ones after it are offered from their
      // start.
      std::size_t pos = s->unsent_pos;
      for (std::size_t i = s->unsent_chunk; i < s->send_chunks.size() && vcnt < kMaxVecs; ++i) {
        auto& chunk = s->send_chunks[i];
        vecs[vcnt].base = chunk.data() + pos;
        vecs[vcnt].len = chunk.size() - pos;
        offered += vecs[vcnt].len;
        ++vcnt;
        pos = 0;
      }
      // The end mark goes along once the offer reaches the last buffered byte. With 20 unsent
      // chunks just 16 are offered, so it waits for a later round.
      if (s->fin_requested && s->written_offset + offered == s->buffered_end) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    // Stays -1 if no STREAM frame was written. Zero is a real result: a frame that carries the end
    // mark and no bytes.
    ngtcp2_ssize datalen = -1;
    ngtcp2_pkt_info pi{};
    const auto nwrite = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, packet_buffer_.data(), kMaxUdpPayload, &datalen, flags, sid,
                                                  vcnt ? vecs.data() : nullptr, vcnt, ts);
    // Moves the unsent position on by n bytes. With chunks of 100 and 50 bytes, unsent_pos 80 and
    // n = 40, it uses the last 20 bytes of the first and stops at 20 in the second. The chunks
    // stay in place, because ngtcp2 may have to send the bytes again until on_acked_stream_data
    // frees them.
    const auto advance = [&](std::size_t n) {
      s->written_offset += n;
      while (n > 0) {
        auto& chunk = s->send_chunks[s->unsent_chunk];
        const std::size_t left = chunk.size() - s->unsent_pos;
        if (n < left) {
          s->unsent_pos += n;
          n = 0;
        } else {
          n -= left;
          ++s->unsent_chunk;
          s->unsent_pos = 0;
        }
      }
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->written_offset == s->buffered_end) s->fin_written = true;
    };
    // After the erase, next already stands on the following stream, so callers do not advance it
    // as well.
    const auto drop_candidate = [&] {
      candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(next));
    };
    if (nwrite < 0) {
      if (nwrite == NGTCP2_ERR_STREAM_SHUT_WR && !s->fin_written) {
        // The peer stopped the stream (STOP_SENDING): ngtcp2 reset our side, nothing more is sent.
        s->stop_code = 0;
        // The bytes not yet acknowledged go back to the send window: 5,000 buffered and 2,000
        // acknowledged returns 3,000. Setting acked_offset to the end keeps a late acknowledgement
        // from returning them twice.
        send_buffered_ -= static_cast<std::size_t>(s->buffered_end - s->acked_offset);
        s->acked_offset = s->written_offset = s->buffered_end;
        s->send_chunks.clear();
        s->unsent_chunk = s->unsent_pos = s->send_front_skip = 0;
        // Writers on this stream have to see stop_code, and writers on other streams can use the
        // window just freed.
        cv_.notify_all();
      }
      // Held back by flow control or no longer writable. The stream leaves this call's rotation,
      // and others may still fill the packet.
      if (nwrite == NGTCP2_ERR_STREAM_DATA_BLOCKED || nwrite == NGTCP2_ERR_STREAM_SHUT_WR || nwrite == NGTCP2_ERR_STREAM_NOT_FOUND) {
        drop_candidate();
        continue;
      }
      if (nwrite == NGTCP2_ERR_WRITE_MORE) {
        // The bytes are already in the unfinished packet, so they are counted now; offering them
        // again would put them in twice. The next round has to call ngtcp2 again to extend or
        // complete that packet.
        advance(static_cast<std::size_t>(datalen));
        if (s->written_offset >= s->buffered_end && (!s->fin_requested || s->fin_written)) drop_candidate();
        else ++next;
        continue;
      }
      fail_locally(static_cast<int>(nwrite), sink);
      return;
    }
    if (s != nullptr && datalen >= 0) {
      advance(static_cast<std::size_t>(datalen));
      if (s->written_offset >= s->buffered_end && (!s->fin_requested || s->fin_written)) drop_candidate();
      else ++next;
    }
    // Nothing to send, or congestion control or pacing holds it back. A later datagram or timer
    // brings the endpoint here again.
    if (nwrite == 0) break;
    sink(packet_path(ps.path), std::span<const std::uint8_t>(packet_buffer_.data(), static_cast<std::size_t>(nwrite)));
    if (++sent >= burst) break;
  }
  // Pacing begins once the handshake is done: before it the rate rests on the initial RTT guess
  // (333 ms), which held the client's second flight back ~20 ms even on loopback.
  if (ngtcp2_conn_get_handshake_completed(conn_) != 0) ngtcp2_conn_update_pkt_tx_time(conn_, ts);
}

std::optional<Clock::time_point> ConnectionCore::next_deadline() {
  std::lock_guard lock(mu_);
  if (finished_) return closing_ ? std::optional(closing_->until) : std::nullopt;
  // A queued close is due immediately, so an endpoint that sleeps until this time runs service
  // without delay.
  if (close_request_) return Clock::now();
  return from_tstamp(ngtcp2_conn_get_expiry(conn_));
}

bool ConnectionCore::finished() {
  std::lock_guard lock(mu_);
  // Stays false during the closing period, so that late packets still reach the core and can be
  // answered with the close packet.
  return finished_ && (!closing_ || Clock::now() >= closing_->until);
}

bool ConnectionCore::take_newly_closed() {
  std::lock_guard lock(mu_);
  // Reports a close once; exchange clears the flag, so the next call returns false.
  return std::exchange(newly_closed_, false);
}

bool ConnectionCore::was_established() {
  std::lock_guard lock(mu_);
  return was_established_;
}

bool ConnectionCore::take_newly_established() {
  std::lock_guard lock(mu_);
  // Set for server connections as their handshake completes. A client announces itself through
  // phase_ and cv_ instead.
  return std::exchange(newly_established_, false);
}

// ---------------------------------------------------------------- any thread

ConnectionCore::Phase ConnectionCore::phase() {
  std::lock_guard lock(mu_);
  return phase_;
}

std::optional<ConnectionError> ConnectionCore::close_reason() {
  std::lock_guard lock(mu_);
  return error_;
}

std::string ConnectionCore::alpn() {
  std::lock_guard lock(mu_);
  return alpn_;
}

bool ConnectionCore::alpn_negotiated() {
  std::lock_guard lock(mu_);
  return alpn_negotiated_;
}

sockaddr_storage ConnectionCore::remote_addr(socklen_t* len) {
  std::lock_guard lock(mu_);
  sockaddr_storage out{};
  // Asks ngtcp2 for the path now in use, which follows a peer that migrates, whereas local_addr
  // returns the address given at creation.
  const ngtcp2_path* p = ngtcp2_conn_get_path(conn_);
  std::memcpy(&out, p->remote.addr, p->remote.addrlen);
  if (len != nullptr) *len = p->remote.addrlen;
  return out;
}

sockaddr_storage ConnectionCore::local_addr(socklen_t* len) {
  std::lock_guard lock(mu_);
  if (len != nullptr) *len = path_.local_len;
  return path_.local;
}

// The first reason wins and later calls change nothing. mu_ must be held: phase_ and error_ then
// change together, which lets callers that see Closed dereference error_ without a check.
void ConnectionCore::mark_closed(ConnectionError error) {
  if (phase_ == Phase::Closed) return;
  phase_ = Phase::Closed;
  newly_closed_ = true;
  error_ = std::move(error);
  cv_.notify_all();
}

// Returns true even if the wait ran into the deadline. The caller then tests its condition once
// more before the next call returns false, so data that arrives at the last moment is still used.
// Callers have to loop, since unrelated and spurious wake-ups also end the wait.
bool ConnectionCore::wait(std::unique_lock<std::mutex>& lock, const Deadline& deadline) {
  if (!deadline) {
    cv_.wait(lock);
    return true;
  }
  if (Clock::now() >= *deadline) return false;
  cv_.wait_until(lock, *deadline);
  return true;
}

void ConnectionCore::wake_endpoint() const { waker_->wake(); }

void ConnectionCore::notify_waiters() {
  if (reading_) {
    wake_due_ = true;
  } else {
    cv_.notify_all();
  }
}

IoError ConnectionCore::aborted_error() const {
  return IoError::custom(IoErrorKind::ConnectionAborted, error_ ? error_->to_string() : std::string("connection lost"));
}

ConnectionCore::Stream* ConnectionCore::find_stream(std::int64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : &it->second;
}

// An entry goes once ngtcp2 has closed the stream and both halves are released; until then a
// reader may still want its buffered bytes. Bytes never acknowledged are returned to the send
// window, which would otherwise stay smaller for the rest of the connection.
void ConnectionCore::forget_if_done(std::int64_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  const Stream& s = it->second;
  if (!(s.closed && s.read_released && s.write_released)) return;
  send_buffered_ -= static_cast<std::size_t>(s.buffered_end - s.acked_offset);
  streams_.erase(it);
}

std::expected<void, ConnectionError> ConnectionCore::wait_established(Deadline deadline) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (phase_ == Phase::Closed) return std::unexpected(*error_);
    if (phase_ == Phase::Established) return {};
    // The time-out concerns this caller alone: phase_ is unchanged and the handshake goes on.
    if (!wait(lock, deadline)) return std::unexpected(ConnectionError::of(ConnectionError::Kind::TimedOut));
  }
}

std::expected<std::int64_t, ConnectionError> ConnectionCore::open_bidi_stream(Deadline deadline) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (phase_ == Phase::Closed) return std::unexpected(*error_);
    if (phase_ == Phase::Established) {
      std::int64_t id = -1;
      const int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
      if (rv == 0) {
        // Made before mu_ is released, so callbacks and later calls for this id find the entry.
        // The peer hears of the stream with its first frame, so the endpoint need not be woken
        // here.
        streams_.try_emplace(id);
        return id;
      }
      // When the peer's stream limit is the obstacle, the loop waits for on_extend_max_streams to
      // signal. Any other code ends the call.
      if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) return std::unexpected(ConnectionError::transport(NGTCP2_INTERNAL_ERROR, ngtcp2_strerror(rv)));
    }
    if (!wait(lock, deadline)) return std::unexpected(ConnectionError::of(ConnectionError::Kind::TimedOut));
  }
}

std::expected<std::int64_t, ConnectionError> ConnectionCore::accept_bidi_stream(Deadline deadline) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (phase_ == Phase::Closed) return std::unexpected(*error_);
    if (!incoming_.empty()) {
      // Streams are handed out in the order in which on_stream_open queued them, and each id goes
      // to one caller even if several threads wait.
      const std::int64_t id = incoming_.front();
      incoming_.pop_front();
      return id;
    }
    if (!wait(lock, deadline)) return std::unexpected(ConnectionError::of(ConnectionError::Kind::TimedOut));
  }
}

std::size_t ConnectionCore::pending_incoming_streams() {
  std::lock_guard lock(mu_);
  return incoming_.size();
}

// Marks the connection closed right away, which ends waits in other threads, and leaves the close
// frame to the endpoint's next service call. A second close finds phase_ Closed and keeps the
// first code and reason.
void ConnectionCore::close(std::uint64_t code, std::string reason) {
  {
    std::lock_guard lock(mu_);
    if (phase_ == Phase::Closed || finished_) return;
    close_request_.emplace(code, std::move(reason));
    mark_closed(ConnectionError::of(ConnectionError::Kind::LocallyClosed));
  }
  // Called after the lock is released, so the endpoint thread does not wake just to block on mu_.
  wake_endpoint();
}

// Returns as soon as it has some bytes, possibly fewer than asked for. For a non-empty buffer the
// bytes already received come before a reset or the end of the stream is reported, but a closed
// connection is tested first and ends the call even if bytes are still buffered.
std::expected<std::size_t, IoError> ConnectionCore::read(std::int64_t id, std::span<std::uint8_t> out, bool nonblocking, Deadline deadline) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (phase_ == Phase::Closed) return std::unexpected(aborted_error());
    Stream* s = find_stream(id);
    if (s == nullptr || s->read_released) return std::unexpected(IoError::custom(IoErrorKind::ConnectionAborted, "closed stream"));
    if (s->recv_buffered > 0 && !out.empty()) {
      std::size_t copied = 0;
      while (copied < out.size() && !s->recv_chunks.empty()) {
        auto& chunk = s->recv_chunks.front();
        // A read can cross chunks. With room for 100 bytes and chunks of 60 and 80, it copies 60,
        // drops the first chunk, copies 40 and leaves recv_front_skip at 40.
        const std::size_t n = std::min(out.size() - copied, chunk.size() - s->recv_front_skip);
        std::memcpy(out.data() + copied, chunk.data() + s->recv_front_skip, n);
        copied += n;
        s->recv_front_skip += n;
        if (s->recv_front_skip == chunk.size()) {
          s->recv_front_skip = 0;
          if (s->recv_chunks.size() == 1) {
            // A reader that keeps up empties the same chunk every time: the next packets reuse it.
            chunk.clear();
            break;
          }
          s->recv_chunks.pop_front();
        }
      }
      s->recv_buffered -= copied;
      // The peer gets new credit when the application takes bytes, not when they arrive, so a slow
      // reader slows the sender. Stream and connection have separate windows and both must grow.
      // The wake-up below lets the endpoint send the updates.
      ngtcp2_conn_extend_max_stream_offset(conn_, id, copied);
      ngtcp2_conn_extend_max_offset(conn_, copied);
      lock.unlock();
      wake_endpoint();
      return copied;
    }
    if (s->reset_code) {
      return std::unexpected(IoError::custom(IoErrorKind::ConnectionReset, fmt::format("stream reset by peer: error {}", *s->reset_code)));
    }
    if (s->fin_received) return std::unexpected(IoError::custom(IoErrorKind::UnexpectedEof, "Stream closed/finished"));
    if (s->closed) return std::unexpected(IoError::custom(IoErrorKind::ConnectionAborted, "closed stream"));
    if (out.empty()) return 0;
    if (nonblocking) return std::unexpected(IoError::custom(IoErrorKind::WouldBlock, "Would block"));
    if (!wait(lock, deadline)) return std::unexpected(IoError::custom(IoErrorKind::TimedOut, "Read timed out"));
  }
}

// Returns when the bytes are buffered, not when they are sent, and may take fewer than offered:
// with 100 bytes of send window left, a 300-byte write returns 100. The window is shared by the
// streams of the connection, so unacknowledged data on one can hold up writers on another.
std::expected<std::size_t, IoError> ConnectionCore::write(std::int64_t id, std::span<const std::uint8_t> data, bool nonblocking,
                                                          Deadline deadline) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (phase_ == Phase::Closed) return std::unexpected(aborted_error());
    Stream* s = find_stream(id);
    if (s == nullptr || s->fin_requested || s->closed || s->write_released) {
      return std::unexpected(IoError::custom(IoErrorKind::ConnectionAborted, "closed stream"));
    }
    if (s->stop_code) {
      return std::unexpected(IoError::custom(IoErrorKind::Other, std::string("sending stopped by peer")));
    }
    if (data.empty()) return 0;
    if (send_buffered_ < settings_.send_window) {
      const std::size_t n = std::min(settings_.send_window - send_buffered_, data.size());
      // A chunk that has been sent in full must not grow: unsent_chunk has moved past it, so bytes
      // added there would never be offered to ngtcp2.
      const bool appendable = !s->send_chunks.empty() && s->unsent_chunk < s->send_chunks.size() &&
                              s->send_chunks.back().capacity() - s->send_chunks.back().size() >= n;
      if (appendable) {
        // Fits without reallocating, so the bytes ngtcp2 may still point at stay where they are.
        auto& last = s->send_chunks.back();
        last.insert(last.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
      } else {
        std::vector<std::uint8_t> chunk;
        chunk.reserve(std::max(n, kSmallChunk));
        chunk.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        s->send_chunks.push_back(std::move(chunk));
      }
      s->buffered_end += n;
      send_buffered_ += n;
      lock.unlock();
      wake_endpoint();
      return n;
    }
    if (nonblocking) {
      return std::unexpected(IoError::custom(IoErrorKind::TimedOut, "Write timed out: the send window is full"));
    }
    if (!wait(lock, deadline)) return std::unexpected(IoError::custom(IoErrorKind::TimedOut, "Write timed out"));
  }
}

void ConnectionCore::release_write_half(std::int64_t id) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    Stream* s = find_stream(id);
    if (s == nullptr) return;
    s->write_released = true;
    // Dropping the write half ends the stream in an orderly way. The end mark is sent behind the
    // bytes already buffered, so those still reach the peer.
    if (phase_ != Phase::Closed && !s->fin_requested && !s->stop_code && !s->closed) {
      s->fin_requested = true;
      wake = true;
    }
    forget_if_done(id);
  }
  if (wake) wake_endpoint();
}

void ConnectionCore::release_read_half(std::int64_t id) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    Stream* s = find_stream(id);
    if (s == nullptr) return;
    s->read_released = true;
    s->recv_chunks.clear();
    s->recv_buffered = 0;
    if (phase_ != Phase::Closed && !s->fin_received && !s->reset_code && !s->closed) {
      // Has ngtcp2 ask the peer to stop sending, which is pointless once the peer's data has ended
      // or been reset. The entry stays until ngtcp2 reports the stream closed.
      ngtcp2_conn_shutdown_stream_read(conn_, id, 0);
      wake = true;
    }
    forget_if_done(id);
  }
  if (wake) wake_endpoint();
}

// ---------------------------------------------------------------- ngtcp2 callbacks (mu_ held)

int ConnectionCore::on_handshake_completed(ngtcp2_conn*, void* user) {
  auto* core = self(user);
  if (auto alpn = negotiated_alpn(core->session_)) {
    core->alpn_.assign(alpn->begin(), alpn->end());
    core->alpn_negotiated_ = true;
  }
  // A server is established here, after the client's last handshake message. A client completes
  // before the server has judged its certificate, so it stays in Handshaking until
  // on_handshake_confirmed; otherwise a refused client would look connected for a moment.
  if (core->server_) {
    core->phase_ = Phase::Established;
    core->newly_established_ = true;
    core->was_established_ = true;
    core->cv_.notify_all();
  }
  return 0;
}

int ConnectionCore::on_handshake_confirmed(ngtcp2_conn*, void* user) {
  auto* core = self(user);
  if (!core->server_ && core->phase_ == Phase::Handshaking) {
    core->phase_ = Phase::Established;
    core->confirmed_ = true;
    core->was_established_ = true;
    core->cv_.notify_all();
  }
  return 0;
}

int ConnectionCore::on_recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                                        std::size_t len, void* user, void*) {
  auto* core = self(user);
  Stream* s = core->find_stream(id);
  // Nobody will read these bytes, so their credit goes back at once. Without this an abandoned
  // stream would use up the connection window that the other streams need.
  if (s == nullptr || s->read_released) {
    ngtcp2_conn_extend_max_stream_offset(conn, id, len);
    ngtcp2_conn_extend_max_offset(conn, len);
    return 0;
  }
  if (len > 0) {
    // Packets gather in chunks rather than an allocation each.
    auto& chunks = s->recv_chunks;
    if (!chunks.empty() && chunks.back().capacity() - chunks.back().size() >= len) {
      chunks.back().insert(chunks.back().end(), data, data + len);
    } else {
      std::vector<std::uint8_t> chunk;
      chunk.reserve(std::max(len, kSmallChunk));
      chunk.assign(data, data + len);
      chunks.push_back(std::move(chunk));
    }
    s->recv_buffered += len;
  }
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->fin_received = true;
  // Runs inside ngtcp2_conn_read_pkt, so the wake-up is normally put off until service.
  core->notify_waiters();
  return 0;
}

int ConnectionCore::on_acked_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* user, void*) {
  auto* core = self(user);
  Stream* s = core->find_stream(id);
  if (s == nullptr) return 0;
  const std::uint64_t end = offset + len;
  // Nothing new is acknowledged, or write_packets has already settled a stream that the peer
  // stopped.
  if (end <= s->acked_offset) return 0;
  std::uint64_t freed = end - s->acked_offset;
  s->acked_offset = end;
  core->send_buffered_ -= static_cast<std::size_t>(freed);
  // Frees chunks from the front. With chunks of 100 and 50 bytes and 120 bytes acknowledged from
  // the start, the first goes and send_front_skip becomes 20 in the second.
  while (freed > 0 && !s->send_chunks.empty()) {
    auto& front = s->send_chunks.front();
    const std::size_t left = front.size() - s->send_front_skip;
    if (freed < left) {
      s->send_front_skip += static_cast<std::size_t>(freed);
      freed = 0;
    } else {
      freed -= left;
      s->send_chunks.pop_front();
      s->send_front_skip = 0;
      // Removing the front chunk shifts the others down by one, so the index of the first unsent
      // chunk has to follow.
      if (s->unsent_chunk > 0) --s->unsent_chunk;
    }
  }
  core->notify_waiters();
  return 0;
}

int ConnectionCore::on_stream_open(ngtcp2_conn* conn, std::int64_t id, void* user) {
  auto* core = self(user);
  // The peer's unidirectional streams get no entry, so on_recv_stream_data finds none and discards
  // their bytes.
  if (!ngtcp2_is_bidi_stream(id) || ngtcp2_conn_is_local_stream(conn, id)) return 0;
  core->streams_.try_emplace(id);
  core->incoming_.push_back(id);
  core->cv_.notify_all();
  return 0;
}

int ConnectionCore::on_stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t, void* user, void*) {
  auto* core = self(user);
  if (Stream* s = core->find_stream(id)) {
    // The entry can outlive the stream in ngtcp2, so bytes not yet read, or a stream not yet
    // accepted, remain available.
    s->closed = true;
    core->forget_if_done(id);
  }
  core->cv_.notify_all();
  return 0;
}

int ConnectionCore::on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* user, void*) {
  auto* core = self(user);
  // Kept for read, which reports it after the bytes received earlier have been taken.
  if (Stream* s = core->find_stream(id)) s->reset_code = code;
  core->cv_.notify_all();
  return 0;
}

// Called when this side stops reading; the peer's STOP_SENDING shows as a write side that
// ngtcp2 has shut (see write_packets).
int ConnectionCore::on_stream_stop_sending(ngtcp2_conn*, std::int64_t, std::uint64_t, void*, void*) { return 0; }

int ConnectionCore::on_extend_max_streams(ngtcp2_conn*, std::uint64_t, void* user) {
  // Wakes threads in open_bidi_stream that were held back by the peer's stream limit.
  self(user)->cv_.notify_all();
  return 0;
}

int ConnectionCore::on_extend_max_stream_data(ngtcp2_conn*, std::int64_t, std::uint64_t, void* user, void*) {
  self(user)->cv_.notify_all();
  return 0;
}

int ConnectionCore::on_get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len, void* user) {
  auto* core = self(user);
  cid->datalen = len;
  random_bytes(cid->data, len);
  random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  core->registered_cids_.emplace_back(cid->data, cid->data + len);
  // Registered before ngtcp2 can announce the id, so the first datagram the peer addresses to it
  // already finds this connection.
  core->cids_->add(core->registered_cids_.back(), core->shared_from_this());
  return 0;
}

int ConnectionCore::on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
  // From here on, datagrams that carry this id no longer lead to the connection; its other ids
  // still do.
  self(user)->cids_->remove(std::span<const std::uint8_t>(cid->data, cid->datalen));
  return 0;
}

void ConnectionCore::on_rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }

}  // namespace tessa_sync_quic::internal
