#include "tessa_sync_quic/error.h"

#include "sorvik_utils/log.h"
#include "tessa_sync_quic/connection_ext.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tessa_sync_quic {
namespace {

using sorvik_utils::log::ScopedCapture;

TEST(QuicError, DisplayTexts) {
  struct Case {
    Error error;
    std::string display;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {Error::io(IoError::from_errno(EADDRINUSE)),
       "IO Error during connection attempt: Os { code: 98, kind: AddrInUse, message: \"Address already in use\" }",
       "IoError(Os { code: 98, kind: AddrInUse, message: \"Address already in use\" })"},
      {Error::connection(ConnectionError::of(ConnectionError::Kind::TimedOut)), "QUIC Connection Error: timed out", "QuicConnectionError(TimedOut)"},
      {Error::connect("invalid remote address"), "QUIC Connect Error: invalid remote address", "QuicConnectError(\"invalid remote address\")"},
      {Error::tls("bad key"), "TLS Error: bad key", "TlsError(\"bad key\")"},
      {Error::read("reset"), "Error reading QUIC stream: reset", "ReadError(\"reset\")"},
      {Error::no_listener_task(), "Listener task no longer running", "NoListenerTask"},
      {Error::listener_gone(), "Listener has errored, or is no longer listening", "ListenerGone"},
      {Error::invalid_protocol(), "Protocol was missing or invalid in TLS handshake", "InvalidProtocol"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
  struct StoreError {
    std::string to_string() const { return "Missing data"; }
    std::string debug_string() const { return "MissingData"; }
  };
  const auto identity = Error::identity(StoreError{});
  EXPECT_EQ(identity.to_string(), "Error with identity store: Missing data");
  EXPECT_EQ(identity.debug_string(), "IdentityError(MissingData)");
}

TEST(QuicError, RefusalClassifiers) {
  using Kind = ConnectionError::Kind;
  struct Case {
    ConnectionError error;
    bool rejected;
    bool pending;
  };
  const std::vector<Case> cases = {
      {ConnectionError::transport(0x128, "Not Approved"), true, false},
      {ConnectionError::peer_closed(0x128, 0, "Not Approved"), true, false},
      {ConnectionError::peer_closed(0x128, 0, "Peer is Not Approved"), true, false},
      {ConnectionError::application_closed(0, "Not Approved"), false, false},
      {ConnectionError::peer_closed(0x128, 0, "Not approved"), false, false},
      {ConnectionError::peer_closed(0x128, 0, "Approved"), false, false},
      {ConnectionError::peer_closed(0x128, 0, "Pending Approval"), false, true},
      {ConnectionError::transport(0x128, "Pending Approval"), false, false},
      {ConnectionError::application_closed(0, "Pending Approval"), false, false},
      {ConnectionError::of(Kind::TimedOut), false, false},
      {ConnectionError::of(Kind::Reset), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.debug_string());
    const Error e = Error::connection(c.error);
    EXPECT_EQ(e.is_rejected(), c.rejected);
    EXPECT_EQ(e.is_pending_approval(), c.pending);
  }
  EXPECT_FALSE(Error::no_listener_task().is_pending_approval());
}

TEST(QuicError, RejectionCheckLogsWhatItLookedAt) {
  ScopedCapture capture;
  EXPECT_FALSE(Error::no_listener_task().is_rejected());
  EXPECT_EQ(capture.count("Error match didn't succeed in checking for NOT APPROVED: Listener task no longer running"), 1u);
  EXPECT_TRUE(Error::connection(ConnectionError::transport(0x128, "Not Approved")).is_rejected());
  EXPECT_EQ(capture.count("Quic connection error, checking if NOT APPROVED"), 1u);
}

TEST(QuicError, ProtocolStringNeedsANegotiatedUtf8Protocol) {
  ScopedCapture capture;
  EXPECT_EQ(connection_ext::protocol_string(std::optional<std::string>("tessaron-sorvik/1021")).value(), "tessaron-sorvik/1021");
  auto missing = connection_ext::protocol_string(std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), Error::Kind::InvalidProtocol);
  EXPECT_EQ(capture.count("ALPN protocol missing from TLS handshake"), 1u);
  auto invalid = connection_ext::protocol_string(std::optional<std::string>("\xff\xfe"));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind(), Error::Kind::InvalidProtocol);
}

TEST(QuicError, SecondProviderInstallLeavesTheFirstInForce) {
  install_default_crypto_provider();
  ScopedCapture capture;
  install_default_crypto_provider();
  EXPECT_EQ(capture.count("Failed to install crypto provider"), 1u);
}

}  // namespace
}  // namespace tessa_sync_quic
