/*
 * Builds the texts of the QUIC layer's error type, classifies refusals and sets up GnuTLS for the
 * process. The error holds a variant, and kind() is the index of its active alternative, so each
 * case can fetch its payload with std::get; the order of the variant and that of the enumeration
 * must stay the same. The two classifiers look at how the reason phrase of a connection error
 * ends, since the approval state travels in that phrase.
 */
#include "tessa_sync_quic/error.h"

#include "sorvik_utils/escaped_text.h"
#include "sorvik_utils/log.h"

#include <fmt/format.h>
#include <gnutls/gnutls.h>

#include <atomic>
#include <string_view>

namespace tessa_sync_quic {
namespace {

constexpr std::string_view kErrorTarget = "tessa_sync_quic";
// Compared byte for byte, including case, so these must match the endings that the peer puts in
// its close reason.
constexpr std::string_view kNotApprovedSuffix = "Not Approved";
constexpr std::string_view kPendingApprovalSuffix = "Pending Approval";

// The size test comes first because the subtraction is unsigned and would wrap for a reason
// shorter than the suffix. "Peer: Not Approved" matches "Not Approved", while "Approved" is too
// short.
bool ends_with(std::string_view reason, std::string_view suffix) {
  return reason.size() >= suffix.size() && reason.substr(reason.size() - suffix.size()) == suffix;
}

}  // namespace

// Meant for the kinds without a payload. A kind that needs one has its own factory; passed here it
// would become NoListenerTask.
Error::Error(Kind kind) : value_(NoListener{}) {
  switch (kind) {
    case Kind::ListenerGone: value_ = Gone{}; break;
    case Kind::InvalidProtocol: value_ = Invalid{}; break;
    default: value_ = NoListener{}; break;
  }
}

std::string Error::to_string() const {
  switch (kind()) {
    case Kind::IoError: return "IO Error during connection attempt: " + std::get<IoError>(value_).debug();
    case Kind::IdentityError: return "Error with identity store: " + std::get<IdentityStoreError>(value_).display;
    case Kind::QuicConnectionError: return "QUIC Connection Error: " + std::get<ConnectionError>(value_).to_string();
    case Kind::QuicConnectError: return "QUIC Connect Error: " + std::get<ConnectError>(value_).text;
    case Kind::TlsError: return "TLS Error: " + std::get<TlsLibraryError>(value_).text;
    case Kind::ReadError: return "Error reading QUIC stream: " + std::get<StreamReadError>(value_).text;
    case Kind::NetworkError: return "Error with network APIs: " + std::get<tessa_sysinfo::network::NetworkError>(value_).to_string();
    case Kind::NoListenerTask: return "Listener task no longer running";
    case Kind::ListenerGone: return "Listener has errored, or is no longer listening";
    case Kind::InvalidProtocol: return "Protocol was missing or invalid in TLS handshake";
  }
  return {};
}

std::string Error::debug_string() const {
  switch (kind()) {
    case Kind::IoError: return fmt::format("IoError({})", std::get<IoError>(value_).debug());
    case Kind::IdentityError: return fmt::format("IdentityError({})", std::get<IdentityStoreError>(value_).debug);
    case Kind::QuicConnectionError: return fmt::format("QuicConnectionError({})", std::get<ConnectionError>(value_).debug_string());
    // The ? format quotes and escapes the text, so line breaks or quotes in it cannot split a log
    // line.
    case Kind::QuicConnectError: return fmt::format("QuicConnectError({:?})", std::get<ConnectError>(value_).text);
    case Kind::TlsError: return fmt::format("TlsError({:?})", std::get<TlsLibraryError>(value_).text);
    case Kind::ReadError: return fmt::format("ReadError({:?})", std::get<StreamReadError>(value_).text);
    case Kind::NetworkError: return fmt::format("NetworkError({:?})", std::get<tessa_sysinfo::network::NetworkError>(value_).to_string());
    case Kind::NoListenerTask: return "NoListenerTask";
    case Kind::ListenerGone: return "ListenerGone";
    case Kind::InvalidProtocol: return "InvalidProtocol";
  }
  return {};
}

bool Error::is_rejected() const {
  // A refusal can show up on either side of the handshake: raised here as a transport error, or
  // sent by the peer in its close frame.
  if (const auto* e = connection_error();
      e != nullptr && (e->kind == ConnectionError::Kind::TransportError || e->kind == ConnectionError::Kind::ConnectionClosed)) {
    sorvik_utils::log::info(kErrorTarget, "Quic connection error, checking if NOT APPROVED");
    return ends_with(e->reason, kNotApprovedSuffix);
  }
  // The text may contain bytes chosen by the peer, so it is escaped before it is logged.
  sorvik_utils::log::info(kErrorTarget, "Error match didn't succeed in checking for NOT APPROVED: {}", sorvik_utils::escaped_text::escaped(to_string()));
  return false;
}

bool Error::is_pending_approval() const {
  const auto* e = connection_error();
  // Accepts the peer's close alone; a transport error raised on this side never counts as pending.
  return e != nullptr && e->kind == ConnectionError::Kind::ConnectionClosed && ends_with(e->reason, kPendingApprovalSuffix);
}

void install_default_crypto_provider() {
  static std::atomic<bool> installed{false};
  // exchange is atomic, so of several threads calling at the same time exactly one goes on to the
  // set-up.
  if (installed.exchange(true)) {
    sorvik_utils::log::warn(kErrorTarget, "Failed to install crypto provider");
    return;
  }
  // gnutls_check_version returns null when the loaded library is older than the version asked for.
  if (gnutls_check_version("3.7.0") == nullptr || gnutls_global_init() != GNUTLS_E_SUCCESS) {
    sorvik_utils::log::error(kErrorTarget, "Failed to install crypto provider");
  }
}

}  // namespace tessa_sync_quic
