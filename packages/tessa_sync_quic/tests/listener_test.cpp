#include "tessa_sync_quic/server/listener.h"

#include "quic_fixture.h"
#include "sorvik_utils/log.h"
#include "tessa_sync_quic/server/pairing_decision.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

namespace tessa_sync_quic::server {
namespace {

using namespace std::chrono_literals;
using sorvik_utils::log::ScopedCapture;
using tessa_peer_identity::AuthorizationKind;
using testing::bytes;
using testing::Tablet;
using Clock = std::chrono::steady_clock;

using Listener = testing::QuicFixture;

// A length-prefixed message: the bytes that go over the stream.
std::vector<std::uint8_t> framed(std::string_view text) {
  std::vector<std::uint8_t> out(2 + text.size());
  out[0] = static_cast<std::uint8_t>(text.size());
  out[1] = static_cast<std::uint8_t>(text.size() >> 8);
  std::copy(text.begin(), text.end(), out.begin() + 2);
  return out;
}

std::string read_framed(QuicReadStream& in) {
  std::array<std::uint8_t, 2> head{};
  if (!in.read_exact(head)) return "<error>";
  std::string text(head[0] | (head[1] << 8), '\0');
  if (!in.read_exact(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()))) return "<error>";
  return text;
}

TEST_F(Listener, BrokenKeyGivesANewIdentityThatListens) {
  const std::string service = "TessaronDrennor-PrivateKey";
  const std::string good = keychain_->item(service, store_->our_peer_id().to_string()).value();
  const std::string zeros = "-----BEGIN PRIVATE KEY-----\n" + std::string(184, 'A') + "\n-----END PRIVATE KEY-----\n";
  for (const auto& [name, broken] : {std::pair<const char*, std::string>{"truncated PEM", good.substr(0, good.size() - 40)},
                                     std::pair<const char*, std::string>{"PEM block of zeros", zeros}}) {
    SCOPED_TRACE(name);
    listener_.reset();
    events_.reset();
    const auto old_certificate = store_->our_certificates().value().front();
    keychain_->seed(service, store_->our_peer_id().to_string(), broken);
    store_.reset();
    auto reopened = tessa_key_store::TessaKeyStorage::open("TessaronDrennor", tessa_key_store::Variant::Server, keychain_);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    store_ = *reopened;
    EXPECT_NE(store_->our_certificates().value().front(), old_certificate) << "a new identity";
    start_listener();

    auto client = connect(paired_tablet());
    ASSERT_TRUE(client.has_value()) << client.error().to_string();
    QuicConnection server = accepted();
    EXPECT_EQ(server.protocol(), "tessaron-sorvik/1.1");
  }
}

TEST_F(Listener, PairedTabletExchangesMessagesBothWays) {
  const Tablet tablet = paired_tablet();
  auto client = connect(tablet);
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  EXPECT_EQ(client->protocol(), "tessaron-sorvik/1.1");
  QuicConnection server = accepted();
  EXPECT_EQ(server.protocol(), "tessaron-sorvik/1.1");
  EXPECT_EQ(server.adapter_type(), tessa_sysinfo::network::AdapterType::Unknown);
  EXPECT_EQ(server.remote_addr(), client->local_addr().port() == 0 ? server.remote_addr() : *SocketAddress::v4("127.0.0.1", client->local_addr().port()));

  auto client_streams = client->split_open_stream(2s);
  ASSERT_TRUE(client_streams.has_value());
  auto& [client_out, client_in] = *client_streams;
  client_out.nonblocking = client_in.nonblocking = false;
  ASSERT_TRUE(client_out.write_all(framed("hello from the tablet")).has_value());

  auto server_streams = server.split_next_streams(2s);
  ASSERT_TRUE(server_streams.has_value()) << server_streams.error().to_string();
  auto& [server_out, server_in] = *server_streams;
  server_out.nonblocking = server_in.nonblocking = false;
  EXPECT_EQ(server_in.adapter_type(), tessa_sysinfo::network::AdapterType::Unknown);
  EXPECT_EQ(read_framed(server_in), "hello from the tablet");
  ASSERT_TRUE(server_out.write_all(framed("hello from the Mac")).has_value());
  ASSERT_TRUE(server_out.flush().has_value());
  EXPECT_EQ(read_framed(client_in), "hello from the Mac");

  auto event = events_->try_next_event();
  ASSERT_TRUE(event.has_value());
  auto* approved = std::get_if<approval_event::AutoApproved>(&*event);
  ASSERT_NE(approved, nullptr);
  EXPECT_EQ(approved->stored.peer_id, tablet.info.peer_id);
  EXPECT_EQ(manager_.name_lookup()->name_for_ip(*client::IpAddr::parse("127.0.0.1")), store_->our_peer_info()->name);
}

TEST_F(Listener, UnknownTabletRaisesApprovalEventAndGetsPendingApproval) {
  const Tablet tablet = Tablet::make();
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::hours(1));  // the refusal line is rate-limited: start afresh
  ScopedCapture capture;
  auto client = connect(tablet);
  ASSERT_FALSE(client.has_value());
  EXPECT_TRUE(client.error().is_pending_approval()) << client.error().to_string();
  EXPECT_FALSE(client.error().is_rejected());
  const auto* closed = client.error().connection_error();
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(closed->kind, ConnectionError::Kind::ConnectionClosed);
  EXPECT_EQ(closed->reason, "Pending Approval");
  const auto refusal_logged = [&] {
    for (const auto& r : capture.records())
      if (r.message.starts_with("Error accepting new connection: QUIC Connection Error: ") &&
          r.message.find(": Pending Approval") != std::string::npos)  // a rate-limited line may end with a count
        return true;
    return false;
  };
  const auto deadline = Clock::now() + 1s;
  while (!refusal_logged() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(refusal_logged());

  auto event = events_->try_next_event();
  ASSERT_TRUE(event.has_value());
  auto* awaiting = std::get_if<approval_event::AwaitingApproval>(&*event);
  ASSERT_NE(awaiting, nullptr);
  EXPECT_EQ(awaiting->presented.peer_id, tablet.info.peer_id);
  EXPECT_FALSE(listener_->try_accept()->has_value());
}

TEST_F(Listener, DeniedTabletGetsNotApprovedAndNoEvent) {
  const Tablet tablet = Tablet::make();
  ASSERT_TRUE(store_->authorize_peer(tablet.info, AuthorizationKind::TemporarilyDenied).has_value());
  auto client = connect(tablet);
  ASSERT_FALSE(client.has_value());
  EXPECT_TRUE(client.error().is_rejected()) << client.error().to_string();
  EXPECT_FALSE(client.error().is_pending_approval());
  EXPECT_FALSE(events_->try_next_event().has_value());
}

TEST_F(Listener, ApprovedAfterPendingConnectsOnTheNextAttempt) {
  const Tablet tablet = Tablet::make();
  ASSERT_FALSE(connect(tablet).has_value());
  auto event = events_->try_next_event();
  ASSERT_TRUE(event.has_value());
  const auto& asked = std::get<approval_event::AwaitingApproval>(*event).presented;
  ASSERT_TRUE(record_pairing_decision(*store_, asked, PairingDecision::answering(asked, true)).has_value());
  auto client = connect(tablet);
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  EXPECT_EQ(accepted().protocol(), "tessaron-sorvik/1.1");
}

TEST_F(Listener, ProtocolIsTheServersFirstChoiceThatTheClientOffers) {
  struct Case {
    std::vector<std::string> offered;
    std::optional<std::string> negotiated;  // none: refused
  };
  const std::vector<Case> cases = {
      {{"tessaron-sorvik/1021", "tessaron-sorvik/1.1"}, "tessaron-sorvik/1.1"},
      {{"tessaron-sorvik/1021"}, "tessaron-sorvik/1021"},
      {{"something-else/2"}, std::nullopt},
      {{}, std::nullopt},
  };
  const Tablet tablet = paired_tablet();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered.empty() ? std::string("(none)") : c.offered.front());
    auto options = options_for(tablet);
    options.protocols = c.offered;
    auto client = connector_.connect(options);
    if (c.negotiated) {
      ASSERT_TRUE(client.has_value()) << client.error().to_string();
      EXPECT_EQ(client->protocol(), *c.negotiated);
      EXPECT_EQ(accepted().protocol(), *c.negotiated);
    } else {
      EXPECT_FALSE(client.has_value());
      EXPECT_FALSE(listener_->accept_timeout(100ms)->has_value());
    }
  }
}

// Forwards the first datagram of a client to the server and nothing else: a handshake that stalls
// after the client's first flight.
class BlackHoleRelay {
 public:
  explicit BlackHoleRelay(SocketAddress server) : server_(server) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    timeval tv{0, 50'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::jthread([this](std::stop_token stop) {
      std::array<std::uint8_t, 2048> buffer{};
      bool forwarded = false;
      while (!stop.stop_requested()) {
        const auto n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n > 0 && !forwarded) {
          ::sendto(fd_, buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&server_.storage), server_.length);
          forwarded = true;
        }
      }
    });
  }
  ~BlackHoleRelay() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  SocketAddress address() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return SocketAddress::from(a);
  }

 private:
  SocketAddress server_;
  int fd_;
  std::jthread thread_;
};

TEST_F(Listener, StalledHandshakesDoNotDelayOtherClients) {
  const Tablet stalled = paired_tablet();
  const Tablet prompt = paired_tablet();
  // Junk and a half-finished handshake first.
  const int junk = ::socket(AF_INET, SOCK_DGRAM, 0);
  const SocketAddress server = server_addr();
  const std::array<std::uint8_t, 5> garbage{0xc0, 0, 0, 0, 1};
  ::sendto(junk, garbage.data(), garbage.size(), 0, reinterpret_cast<const sockaddr*>(&server.storage), server.length);
  BlackHoleRelay relay(server);
  auto stalled_options = options_for(stalled);
  stalled_options.server = relay.address();
  stalled_options.timeout = 1500ms;
  auto stalled_attempt = std::async(std::launch::async, [&] { return connector_.connect(stalled_options); });
  std::this_thread::sleep_for(100ms);  // the stalled Initial has reached the server

  const auto started = Clock::now();
  auto client = connect(prompt);
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  EXPECT_LT(Clock::now() - started, 1s);
  EXPECT_EQ(accepted().protocol(), "tessaron-sorvik/1.1");
  auto stalled_result = stalled_attempt.get();
  EXPECT_FALSE(stalled_result.has_value());
  ::close(junk);
}

TEST_F(Listener, EmptyDatagramIsDroppedAndTheListenerServesOn) {
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  const SocketAddress server = server_addr();
  ASSERT_EQ(::sendto(sender, nullptr, 0, 0, reinterpret_cast<const sockaddr*>(&server.storage), server.length), 0);
  ::close(sender);
  auto client = connect(paired_tablet());
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  EXPECT_EQ(accepted().protocol(), "tessaron-sorvik/1.1");
}

TEST_F(Listener, StopClosesOpenConnectionsAndEndsTheirBlockedCalls) {
  auto client = connect(paired_tablet());
  ASSERT_TRUE(client.has_value());
  QuicConnection server = accepted();
  auto client_streams = client->split_open_stream(2s);
  ASSERT_TRUE(client_streams.has_value());
  auto& [client_out, client_in] = *client_streams;
  client_in.nonblocking = false;
  ASSERT_TRUE(client_out.write_all(bytes("x")).has_value());
  auto server_streams = server.split_next_streams(2s);
  ASSERT_TRUE(server_streams.has_value());
  auto& server_in = server_streams->second;
  server_in.nonblocking = false;
  std::array<std::uint8_t, 8> buffer{};
  ASSERT_EQ(server_in.read(buffer).value_or(0), 1u);

  auto blocked_read = std::async(std::launch::async, [&] { return server_in.read(buffer); });
  auto blocked_split = std::async(std::launch::async, [&] { return server.split_next_streams(); });
  std::this_thread::sleep_for(50ms);
  const auto started = Clock::now();
  ASSERT_TRUE(listener_->stop().has_value());
  auto read = blocked_read.get();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, IoErrorKind::ConnectionAborted);
  EXPECT_FALSE(blocked_split.get().has_value());
  EXPECT_LT(Clock::now() - started, 1s);

  // The tablet sees the application close with code 0 and "closing".
  std::array<std::uint8_t, 8> client_buffer{};
  auto client_read = client_in.read(client_buffer);
  ASSERT_FALSE(client_read.has_value());
  EXPECT_EQ(client_read.error().kind, IoErrorKind::ConnectionAborted);
  EXPECT_EQ(client->close_reason(), ConnectionError::application_closed(0, "closing"));
}

TEST_F(Listener, DroppingTheListenerIsPromptWithConnectionsOpen) {
  auto client = connect(paired_tablet());
  ASSERT_TRUE(client.has_value());
  QuicConnection server = accepted();
  auto second = connect(paired_tablet());  // left queued
  ASSERT_TRUE(second.has_value());
  auto blocked_split = std::async(std::launch::async, [&] { return server.split_next_streams(); });
  std::this_thread::sleep_for(50ms);
  const auto started = Clock::now();
  listener_.reset();
  EXPECT_LT(Clock::now() - started, 1s);
  EXPECT_FALSE(blocked_split.get().has_value());
  auto deadline = Clock::now() + 2s;
  while (!second->close_reason() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Queued, never taken: dropped with the queue (code 0) or closed with its endpoint ("closing").
  ASSERT_TRUE(second->close_reason().has_value());
  EXPECT_EQ(second->close_reason()->kind, ConnectionError::Kind::ApplicationClosed);
  EXPECT_EQ(second->close_reason()->code, 0u);
}

TEST_F(Listener, StopAndStartRebindAndCommandsFailOnceTheTaskEnded) {
  ScopedCapture capture;
  ASSERT_TRUE(listener_->stop().has_value());
  ASSERT_TRUE(listener_->stop().has_value());
  ASSERT_TRUE(listener_->start().has_value());
  auto deadline = Clock::now() + 2s;
  const auto rebound = [&] {
    for (const auto& r : capture.records())
      if (r.message.starts_with("Listening on")) return true;
    return false;
  };
  // The stop cleared the address before the rebind logs, so what appears next is the new one.
  while (!(rebound() && listener_->local_addr()) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(listener_->local_addr().has_value());
  ASSERT_TRUE(connect(paired_tablet()).has_value());
  EXPECT_EQ(capture.count("Stopping QUIC listeners..."), 1u);
  EXPECT_EQ(capture.count("Starting QUIC listeners"), 1u);

  ASSERT_TRUE(listener_->restart().has_value());
  deadline = Clock::now() + 2s;
  while (capture.count("QUIC Listeners back online") == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(capture.count("QUIC Listeners back online"), 1u);
}

TEST_F(Listener, FreshListenerOnTheWildcardAddressLogsItsEndpoint) {
  listener_.reset();
  ScopedCapture capture;
  auto options = loopback_options();
  options.address = "0.0.0.0";
  start_listener(options);
  const auto port = listener_->local_addr()->port();
  EXPECT_EQ(capture.count("Skipping ::, IPv6 is not enabled"), 1u);
  EXPECT_EQ(capture.count(fmt::format("Attempting bind @ 0.0.0.0:0")), 1u);
  EXPECT_EQ(capture.count(fmt::format("Listening on 0.0.0.0:{} for adapter All Adapters(Unknown)", port)), 1u);
  EXPECT_FALSE(listener_->try_accept()->has_value());
  // Reached through loopback.
  auto client = connect(paired_tablet());
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
}

TEST_F(Listener, TakenPortLeavesTheListenerWithoutEndpoints) {
  const auto port = listener_->local_addr()->port();
  ScopedCapture capture;
  std::optional<QuicListener> second;
  auto created = QuicListener::server(port, store_, loopback_options());
  ASSERT_TRUE(created.has_value());
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(capture.count(fmt::format("Try {}: Failed to bind server on 127.0.0.1 for adapter: All Adapters: "
                                        "Address already in use (os error 98)",
                                        attempt)),
              1u);
  }
  EXPECT_FALSE(created->first.local_addr().has_value());
}

TEST_F(Listener, UnreadableKeyFailsCreation) {
  listener_.reset();
  ASSERT_TRUE(store_->delete_from_keyring().has_value());
  auto created = QuicListener::server(0, store_, loopback_options());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind(), Error::Kind::IdentityError);
}

TEST_F(Listener, FullHandOverQueueKeepsTheSixthAndStillObeysStop) {
  std::vector<QuicConnection> clients;
  for (int i = 0; i < 6; ++i) {
    auto client = connect(paired_tablet());
    ASSERT_TRUE(client.has_value()) << i << ": " << client.error().to_string();
    clients.push_back(std::move(*client));
  }
  std::this_thread::sleep_for(100ms);
  std::vector<QuicConnection> taken;
  while (auto c = listener_->try_accept()) {
    if (!c->has_value()) break;
    taken.push_back(std::move(**c));
  }
  EXPECT_GE(taken.size(), 5u);
  auto sixth = listener_->accept_timeout(1s);
  if (taken.size() == 5) {
    ASSERT_TRUE(sixth.has_value() && sixth->has_value());
  }
  ASSERT_TRUE(listener_->stop().has_value());
  auto deadline = Clock::now() + 2s;
  while (!clients.back().close_reason() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(clients.back().close_reason(), ConnectionError::application_closed(0, "closing"));
}

}  // namespace
}  // namespace tessa_sync_quic::server
