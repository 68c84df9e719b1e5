// `QuicListener`: the QUIC server. One endpoint on the IPv4 wildcard address and the caller's UDP
// port serves every network adapter (labelled "All Adapters", type `Unknown`); TLS 1.3 with a
// required client certificate, decided by the pairing store through `ClientVerifier`, whose
// approver reports each decision as an `ApprovalEvent`; refused peers get the refusal text
// ("Pending Approval", "Not Approved") as the reason phrase of the transport close. Connections
// whose handshake completed are handed over with their negotiated protocol through a queue of 5.
//
// Threads: the endpoint thread runs every handshake at once (a stalled client only times out on
// its own); the "QUIC Listener" task thread carries out commands and hands connections over. The
// public operations are for one owner thread; none of them can hang: commands are queued, the
// hand-over is polled or time-limited, and dropping the listener stops the task and closes every
// connection with application code 0 and reason "closing".
#pragma once

#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"
#include "tessa_peer_identity/verifiers.h"
#include "tessa_sync_quic/connection.h"
#include "tessa_sync_quic/error.h"
#include "tessa_sync_quic/internal/certificate_check.h"
#include "tessa_sync_quic/server/approval.h"
#include "tessa_sync_quic/server/credentials.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessa_sync_quic::server {

inline constexpr std::string_view kProtocolPreferred = "tessaron-sorvik/1.1";
inline constexpr std::string_view kProtocolLegacy = "tessaron-sorvik/1021";

enum class Command : std::uint8_t { Stop = 0, Start = 1, Restart = 2 };

struct ListenerOptions {
  std::string address = "0.0.0.0";  // the one IPv4 address bound (tests use loopback)
  std::chrono::milliseconds bind_retry_pause{500};
  std::chrono::milliseconds restart_pause{2000};
  std::chrono::milliseconds idle_pause{500};
  std::chrono::milliseconds handshake_timeout{10000};
};

// The verifier's side of the TLS configuration: its decision on a client certificate, and the
// certificate-authority hints the certificate request names.
struct ClientCertificateCheck {
  internal::CertificateCheck check;
  std::vector<std::vector<std::uint8_t>> root_hints;
};

// What the listener takes from the pairing store, without its type.
struct ListenerIdentity {
  std::function<std::expected<ServerCredentials, Error>()> load_credentials;
  // A client-certificate check with a fresh `InternalApprover` on the given sender.
  std::function<ClientCertificateCheck(ApprovalEventSender)> make_check;
};

template <typename Store>
ListenerIdentity listener_identity(std::shared_ptr<Store> store) {
  ListenerIdentity identity;
  identity.load_credentials = [store]() -> std::expected<ServerCredentials, Error> {
    auto credentials = load_server_credentials(*store);
    if (!credentials) return std::unexpected(Error::identity(credentials.error()));
    return std::move(*credentials);
  };
  identity.make_check = [store](ApprovalEventSender sender) -> ClientCertificateCheck {
    using Verifier = tessa_peer_identity::verifiers::ClientVerifier<Store, InternalApprover>;
    auto verifier = std::make_shared<Verifier>(store, InternalApprover(std::move(sender)));
    auto check = [verifier](std::span<const std::uint8_t> der) -> std::optional<internal::CertificateRefusal> {
      auto verdict = verifier->verify_client_cert(der);
      if (verdict) return std::nullopt;
      const auto& e = verdict.error();
      return internal::CertificateRefusal{e.text.empty() ? e.to_string() : e.text, e.alert()};
    };
    return ClientCertificateCheck{std::move(check), verifier->root_hint_subjects()};
  };
  return identity;
}

class QuicListener {
 public:
  // Builds the endpoint set on the calling thread (up to three bind tries, `bind_retry_pause`
  // apart; a port that stays taken leaves the set empty) and starts the task. IdentityError when
  // our certificate or key cannot be read, TlsError when GnuTLS rejects them; nothing stays bound.
  template <typename Store>
  static std::expected<std::pair<QuicListener, ConnectionApprovalEvents>, Error> server(std::uint16_t port, std::shared_ptr<Store> store,
                                                                                       ListenerOptions options = {}) {
    return create(port, listener_identity(std::move(store)), std::move(options));
  }
  static std::expected<std::pair<QuicListener, ConnectionApprovalEvents>, Error> create(std::uint16_t port, ListenerIdentity identity,
                                                                                       ListenerOptions options);

  QuicListener(QuicListener&&) noexcept = default;
  QuicListener& operator=(QuicListener&&) noexcept;
  // Closes both queues and waits for the task (its endpoint closes every connection).
  ~QuicListener();

  // Queue a command (waiting while 5 are queued); NoListenerTask once the task has ended.
  std::expected<void, Error> start();
  std::expected<void, Error> stop();
  std::expected<void, Error> restart();

  // Waits for the next connection; NoListenerTask once the task ended and the queue is empty.
  std::expected<QuicConnection, Error> accept();
  // As `accept`, but gives none after `limit`.
  std::expected<std::optional<QuicConnection>, Error> accept_timeout(std::chrono::steady_clock::duration limit);
  // Never waits for a new connection.
  std::expected<std::optional<QuicConnection>, Error> try_accept();
  // The queue `accept` and `try_accept` take from, for a thread that waits on it beside channels
  // of its own; it disconnects once the task has ended and the queue is empty.
  const sorvik_utils::channel::Receiver<QuicConnection>& accepted() const { return handover_; }

  // The bound endpoint's address (with the actual port); none while stopped or unbound.
  std::optional<SocketAddress> local_addr() const;

  struct Shared {
    mutable std::mutex mu;
    std::optional<SocketAddress> local_addr;
  };

 private:
  QuicListener() = default;
  std::expected<void, Error> send_command(Command command);
  void shut_down();

  sorvik_utils::channel::Receiver<QuicConnection> handover_;
  sorvik_utils::channel::Sender<Command> commands_;
  std::shared_ptr<Shared> shared_;
  sorvik_utils::thread::JoinHandle<void> task_;
};

}  // namespace tessa_sync_quic::server
