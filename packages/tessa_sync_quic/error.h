// `tessa_sync_quic::Error`: the one error type of the QUIC layer, with its display and debug
// texts, and the two classifiers that tell a peer's refusal from a pending approval. Also the
// process-wide TLS set-up that runs before any listener or connector is built.
#pragma once

#include "tessa_sync_quic/connection_error.h"
#include "tessa_sync_quic/io_error.h"
#include "tessa_sysinfo/network.h"

#include <string>
#include <utility>
#include <variant>

namespace tessa_sync_quic {

// An identity-store error, kept as its texts so that the error stays one type for every store.
struct IdentityStoreError {
  std::string display;
  std::string debug;
};

// A client connection that could not even be started (bad address, no endpoint, bad config).
struct ConnectError {
  std::string text;
};

// An error of the TLS library (a certificate or key it rejects, a session it cannot set up).
struct TlsLibraryError {
  std::string text;
};

struct StreamReadError {
  std::string text;
};

class Error {
 public:
  enum class Kind {
    IoError,
    IdentityError,
    QuicConnectionError,
    QuicConnectError,
    TlsError,
    ReadError,
    NetworkError,
    NoListenerTask,
    ListenerGone,
    InvalidProtocol,
  };

  static Error io(IoError e) { return Error(std::move(e)); }
  template <typename StoreError>
  static Error identity(const StoreError& e) {
    if constexpr (requires { e.debug_string(); }) {
      return Error(IdentityStoreError{e.to_string(), e.debug_string()});
    } else {
      return Error(IdentityStoreError{e.to_string(), e.to_string()});
    }
  }
  static Error connection(ConnectionError e) { return Error(std::move(e)); }
  static Error connect(std::string text) { return Error(ConnectError{std::move(text)}); }
  static Error tls(std::string text) { return Error(TlsLibraryError{std::move(text)}); }
  static Error read(std::string text) { return Error(StreamReadError{std::move(text)}); }
  static Error network(tessa_sysinfo::network::NetworkError e) { return Error(std::move(e)); }
  static Error no_listener_task() { return Error(Kind::NoListenerTask); }
  static Error listener_gone() { return Error(Kind::ListenerGone); }
  static Error invalid_protocol() { return Error(Kind::InvalidProtocol); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const IoError* io_error() const { return std::get_if<IoError>(&value_); }
  const ConnectionError* connection_error() const { return std::get_if<ConnectionError>(&value_); }

  std::string to_string() const;     // e.g. "QUIC Connection Error: timed out"
  std::string debug_string() const;  // variant name, the payload's debug form in parentheses

  // Whether the peer refused us as not approved: a locally raised transport error, or the peer's
  // transport-level close, whose reason ends with "Not Approved". Logs at info level.
  bool is_rejected() const;
  // Whether the peer's transport-level close reason ends with "Pending Approval". Logs nothing.
  bool is_pending_approval() const;

 private:
  struct NoListener {};
  struct Gone {};
  struct Invalid {};
  using Value = std::variant<IoError, IdentityStoreError, ConnectionError, ConnectError, TlsLibraryError, StreamReadError,
                             tessa_sysinfo::network::NetworkError, NoListener, Gone, Invalid>;
  explicit Error(Value value) : value_(std::move(value)) {}
  explicit Error(Kind kind);
  Value value_;
};

// Initialises the TLS library for the process (version check, global state) once. A repeated call
// leaves the set-up in force and logs "Failed to install crypto provider" at warn level.
void install_default_crypto_provider();

}  // namespace tessa_sync_quic
