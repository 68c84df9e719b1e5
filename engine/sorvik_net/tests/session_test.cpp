// Sessions over loopback: start order, the channel ends handed out, the shared loss channel, and
// how a session notices, reports and joins the end of its runtimes.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "sorvik_net/external_socket.h"
#include "sorvik_net/listener/records.h"
#include "sorvik_net/runtime/datagram/packet.h"
#include "sorvik_net/session/session.h"
#include "sorvik_utils/log.h"
#include "support/runtime_helpers.h"
#include "support/session_links.h"

namespace sorvik_net::session {
namespace {

using namespace std::chrono_literals;
using connectivity::ResolvedAdapterType;
using protocol::Channel;
using protocol::ServiceMessage;
using runtime::SocketSendEvent;
using testing::fast_session_options;
using testing::SessionLink;

// Builds a send event on the Event channel whose payload is pattern(size, 1). Tests that compare
// payloads must use the same seed 1, and tests that tell messages apart at the receiver override
// the type, since the defaults give every message type 1 and 64 bytes.
SocketSendEvent service(std::uint32_t id, std::uint8_t type = 1, std::size_t size = 64) {
  return SocketSendEvent::service(ServiceMessage::make(id, Channel::Event, type, testing::pattern(size, 1)));
}

// Looks for a record whose whole message equals the text and gives the position of the first
// match. A missing line yields records.size(), not an error, so callers have to compare the result
// with the size before trusting it.
std::size_t index_of(const std::vector<sorvik_utils::log::Record>& records, std::string_view text) {
  auto it = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.message == text; });
  return static_cast<std::size_t>(it - records.begin());
}

// Asks check_termination every 10 ms until it gives a reason, which is returned at once. A session
// that never ends costs the whole of the wait and yields nullopt, which compares unequal to any
// reason, so the callers' EXPECT_EQ then fails instead of hanging.
std::optional<TerminationReason> poll_termination(const RunningSession& s, std::chrono::milliseconds within = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto r = s.check_termination()) return r;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(Session, StartsTheSessionSocketFirstAndHandsOutIndependentEnds) {
  auto link = SessionLink::make(ResolvedAdapterType::Ethernet);
  EXPECT_EQ(link.session->adapters(), std::pair(AdapterType::USB, AdapterType::Unknown));
  // The capture has to be in place before the start call, because the order of the runtimes is
  // judged from the lines logged while starting.
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
  auto running = std::move(*link.session).start_session_runtimes(std::nullopt, std::nullopt, fast_session_options());
  const auto records = capture.records();
  const auto started = index_of(records, "ConnectedSession start() : Datagram, quality interface type: Ethernet");
  const auto datagram = index_of(records, "/conn Starting datagram runtime with interface type: Ethernet");
  const auto coordinator = index_of(records, "[USBTCP_Socket] [Ethernet] [Coordinator] Starting UsbTcp based");
  // One range check covers all three lines. A missing line has the index records.size(), so once
  // the coordinator's index is below that and the two comparisons after it hold, the other two
  // must have been found as well.
  ASSERT_LT(coordinator, records.size());
  EXPECT_LT(started, datagram);
  EXPECT_LT(datagram, coordinator);
  EXPECT_EQ(running.combined_name(), "[USBTCP_Socket] [Ethernet] [Coordinator] + UDP_Socket");

  {
    auto dropped = running.senders();  // a set released early leaves the session's channels connected
  }
  const auto senders = running.senders();
  // One message goes into each sender, and each is then awaited at a different runtime of the
  // peer. Swapped ends would leave both receive calls short of their one message.
  ASSERT_TRUE(senders.stream.send(service(1)));
  ASSERT_TRUE(senders.session.send(service(2)));
  EXPECT_EQ(testing::receive_stream(link.peer->coordinator(), 1).size(), 1u);
  EXPECT_EQ(testing::receive(link.peer->dgram(), 1).size(), 1u);

  const auto receivers = running.receivers();
  // The session socket here is a datagram one, so there is a loss receiver to hand out. With a
  // stream session socket the same field is empty, as the pulse timeout test checks.
  ASSERT_TRUE(receivers.lost.has_value());
  ASSERT_TRUE(link.peer->coordinator().send_queue_sender().send(service(3)));
  auto batch = receivers.stream.recv_timeout(5s);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->front().header.msg_type, 1);
  // Nothing else ends this healthy session, so stop() has to come before wait(), which consumes
  // the session and answers with the reason it ended.
  running.stop();
  EXPECT_EQ(std::move(running).wait(), TerminationReason::Stopped);
}

TEST(Session, PendingPeerToPeerSessionWaitsForItsChannelsThenRunsOverThem) {
  using external_socket::ExternalSocket;
  // The debug text expected after each of the two socket names. An external socket has no local or
  // peer address to show, so both lookups print as Unsupported errors, and the same string is used
  // for the datagram and the coordinator socket.
  const std::string unsupported =
      "(Local: Err(Custom { kind: Unsupported, error: \"External socket (Apple layer) local address not yet supported\" "
      "}), Peer: Err(Custom { kind: Unsupported, error: \"External socket (Apple layer) peer address not yet supported\" "
      "}))";
  struct Case {
    Role role;
    ResolvedAdapterType type;
    AdapterType adapter;
    std::string_view type_name;
  };
  // The two cases change role and adapter together, so neither value can be a fixed default in the
  // pending session.
  for (const auto& c : {Case{Role::Client, ResolvedAdapterType::P2PWiFi, AdapterType::P2PWiFi, "P2PWiFi"},
                        Case{Role::Server, ResolvedAdapterType::P2PUSB, AdapterType::P2PUSB, "P2PUSB"}}) {
    SCOPED_TRACE(c.type_name);
    auto pending = ExternalSocket::new_pending_connected_session(c.role, c.type);
    EXPECT_EQ(pending.peer_name, "Unknown AWDL");
    EXPECT_FALSE(pending.known_host.has_value());
    auto& connected = pending.pending_connected_session;
    EXPECT_EQ(connected.role(), c.role);
    EXPECT_EQ(connected.resolved_adapter_type(), c.type);
    EXPECT_EQ(connected.adapters(), std::pair(c.adapter, c.adapter));  // both sockets carry the adapter
    EXPECT_EQ(connected.debug(), "ConnectedSession { role: " + std::string(role_name(c.role)) +
                                     ", session_socket: Datagram(ConnectedSocketExternal_Socket_Session_Data" +
                                     unsupported + "), coordinator_socket: ConnectedSocketExternal_Socket_Coordinator" +
                                     unsupported + ", resolved_adapter_type: " + std::string(c.type_name) + " }");

    // No channels yet: only the adapter's channel set makes it runnable.
    EXPECT_THROW((void)std::move(connected).start_session_runtimes(std::nullopt, std::nullopt, fast_session_options()),
                 std::logic_error);
  }

  // This one channel set goes both to the peer below and to the session's start call, and it is
  // what joins the two ends. With separate sets no message would cross.
  external_socket::ExternalSocketChannels ours;
  // Makes a fresh socket on each call, because the peer's datagram side and its coordinator stream
  // each take one of their own.
  auto peer_socket = [] { return ExternalSocket(std::nullopt, ResolvedAdapterType::P2PWiFi); };
  testing::SessionPeer peer(std::make_unique<sockets::connected_socket::ExternalUdpSocket>(peer_socket()),
                            ConnectedSyncStream::external(peer_socket()), ResolvedAdapterType::P2PWiFi, ours);
  peer.start();
  auto pending = ExternalSocket::new_pending_connected_session(Role::Server, ResolvedAdapterType::P2PWiFi);
  // Nothing arrives on our datagram side after its one message: a long read timeout keeps a loaded
  // machine's pauses from ending the session before it is stopped.
  auto options = fast_session_options();
  options.datagram.read_timeout = 5s;
  // The same kind of pending session that throws without channels starts here, because the second
  // argument now supplies them.
  auto running = std::move(pending.pending_connected_session).start_session_runtimes(std::nullopt, ours, options);
  EXPECT_TRUE(running.is_external());
  EXPECT_EQ(running.combined_name(),
            "[External_Socket_Coordinator] [P2PWiFi] [Coordinator] + External_Socket_Session_Data");
  const auto senders = running.senders();
  // A payload of 3000 bytes instead of the default 64. It is compared byte for byte after the
  // crossing, so a cut or reordered payload would show.
  ASSERT_TRUE(senders.stream.send(service(1, 1, 3000)));
  ASSERT_TRUE(senders.session.send(service(2)));
  const auto coordinator = testing::receive_stream(peer.coordinator(), 1);
  ASSERT_EQ(coordinator.size(), 1u);
  const auto got = coordinator.front().payload.as_slice();
  EXPECT_EQ(protocol::Bytes(got.begin(), got.end()), testing::pattern(3000, 1));
  EXPECT_EQ(testing::receive(peer.dgram(), 1).size(), 1u);
  // Type 7 is used by no other message in this test, so the batch received next can only be the
  // one the peer sent.
  ASSERT_TRUE(peer.coordinator().send_queue_sender().send(service(3, 7)));
  auto batch = running.receivers().stream.recv_timeout(5s);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->front().header.msg_type, 7);
  // Stopping sends each runtime's Stopped event, which the external socket's own read also
  // watches: when that read takes it first, its read thread reports the lost connection instead.
  // Either names the end, and the wait joins every thread.
  running.stop();
  running.shutdown_external();
  const auto reason = std::move(running).wait();
  EXPECT_TRUE(reason == TerminationReason::Stopped || reason == TerminationReason::ConnectionLost)
      << termination_reason_name(reason);
}

TEST(Session, UsbMultiplexerSocketsReportUsbTwice) {
  auto [data_ours, data_theirs] = testing::unix_pair();
  auto [coord_ours, coord_theirs] = testing::unix_pair();
  // The near descriptors are handed over to the session, so the test closes only the far ends
  // itself. The session is never started: its adapters and debug text are available from
  // construction on.
  ConnectedSession connected(Role::Server, SessionSocket::from_unix_stream(data_ours),
                             ConnectedSyncStream::new_usb(coord_ours), ResolvedAdapterType::USB);
  EXPECT_EQ(connected.adapters(), std::pair(AdapterType::USB, AdapterType::USB));
  EXPECT_TRUE(connected.debug().starts_with("ConnectedSession { role: Server, session_socket: Stream("));
  ::close(data_theirs);
  ::close(coord_theirs);
}

TEST(Session, SharedLossSenderCarriesTheDatagramLosses) {
  auto drop = std::make_shared<testing::DropPlan>();
  // The predicate is set before the link is made, while no runtime can be calling it yet, so it
  // needs no lock here.
  drop->drop_if = [](const protocol::Bytes& d) {
    protocol::ByteCursor c(d);
    auto p = runtime::datagram::DgramPacket::from_data_buffer(c);
    // A datagram that does not parse is let through, so only message type 6 decides what is lost.
    if (!p) return false;
    for (const auto& m : p->messages()) {
      // One message of type 6 condemns the whole datagram, including any others packed into it.
      // Message 14 may share that fate, which is why its arrival is not checked.
      if (m.header.msg_type == 6) return true;
    }
    return false;
  };
  auto link = SessionLink::make(ResolvedAdapterType::WiFi, true, drop);
  auto [lost_tx, lost_rx] = sorvik_utils::channel::unbounded<LostBatch>();
  auto running = std::move(*link.session).start_session_runtimes(lost_tx, std::nullopt, fast_session_options());
  const auto sender = running.session_sender();
  for (std::uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(service(10 + i, 5, 1428)));
  // Waiting for the first three messages before queueing number 13 keeps them out of the datagram
  // that gets dropped.
  ASSERT_EQ(testing::receive(link.peer->dgram(), 3).size(), 3u);
  ASSERT_TRUE(sender.send(service(13, 6, 100)));
  ASSERT_TRUE(sender.send(service(14, 5, 1428)));
  EXPECT_TRUE(lost_rx.recv_timeout(3s));
  // With a sender passed in at the start, the session still hands out its own loss receiver, but
  // the batch went to the shared channel and this one stays empty.
  auto own = running.lost_receiver();
  ASSERT_TRUE(own.has_value());
  EXPECT_FALSE(own->try_recv());
  running.stop();
  (void)std::move(running).wait();
}

TEST(SessionTermination, RuntimeReasonsMapByTheTable) {
  using R = runtime::TerminationReason;
  // Only a plain stop and a pulse timeout have session reasons of their own; every other runtime
  // reason becomes ConnectionLost. The table holds functions rather than values, so each row can
  // make one reason for the mapping and a second one for the failure message.
  const std::vector<std::pair<R (*)(), TerminationReason>> table = {
      {[] { return R::stopped(); }, TerminationReason::Stopped},
      {[] { return R::protocol_error(protocol::ProtocolError{}); }, TerminationReason::ConnectionLost},
      {[] { return R::io_error(io::IoError::unexpected_eof()); }, TerminationReason::ConnectionLost},
      {[] { return R::channel_recv_error("receiving on an empty and disconnected channel"); },
       TerminationReason::ConnectionLost},
      {[] { return R::channel_try_recv_error("receiving on an empty and disconnected channel"); },
       TerminationReason::ConnectionLost},
      {[] { return R::channel_send_error(); }, TerminationReason::ConnectionLost},
      {[] { return R::pulse_timeout(); }, TerminationReason::ConnectionTimeout},
  };
  for (const auto& [make, expected] : table) EXPECT_EQ(from_runtime(make()), expected) << make().to_string();
}

TEST(SessionTermination, QuietSessionReportsNothingAndStopReportsStopped) {
  auto link = SessionLink::make(ResolvedAdapterType::Ethernet);
  auto running = std::move(*link.session).start_session_runtimes(std::nullopt, std::nullopt, fast_session_options());
  {
    sorvik_utils::log::ScopedCapture capture;
    // Asking a healthy session must give no reason and must also log nothing under the termination
    // target, since callers may poll it often.
    EXPECT_FALSE(running.check_termination());
    const auto records = capture.records();
    EXPECT_TRUE(std::none_of(records.begin(), records.end(),
                             [](const auto& r) { return r.target == "sorvik_net::session::termination"; }));
  }
  running.shutdown_external();  // not on the external socket: a warning, nothing stops
  EXPECT_FALSE(running.check_termination());
  running.stop();
  EXPECT_EQ(poll_termination(running), TerminationReason::Stopped);
  // This capture opens after the end has already been seen by polling, so the line that both
  // runtimes exited must be written during wait(). Polling does not use up the reason either:
  // wait() still answers Stopped.
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
  EXPECT_EQ(std::move(running).wait(), TerminationReason::Stopped);
  EXPECT_EQ(capture.count("[USBTCP_Socket] [Ethernet] [Coordinator] + UDP_Socket Session terminated - both "
                          "coordinator stream + session data threads exited."),
            1u);
}

TEST(SessionTermination, CoordinatorSocketFailureIsConnectionLostAndStopsTheSessionRuntime) {
  auto link = SessionLink::make(ResolvedAdapterType::Ethernet);
  auto running = std::move(*link.session).start_session_runtimes(std::nullopt, std::nullopt, fast_session_options());
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
  // Only the peer's coordinator goes away. The session must report the loss and also bring down
  // its datagram runtime, which has no failure of its own.
  link.peer->stop_coordinator();
  EXPECT_EQ(poll_termination(running), TerminationReason::ConnectionLost);
  // Either line is enough, so the counts are added: which of them appears depends on how the stop
  // reaches the session runtime.
  EXPECT_GE(capture.count("UDP_Socket check_termination Session runtime informed of stopping") +
                capture.count("Termination event sent: Stopped"),
            1u);
  // stop_and_wait answers Stopped whatever ended the runtimes.
  EXPECT_EQ(std::move(running).stop_and_wait(), TerminationReason::Stopped);
}

TEST(SessionTermination, UnansweredPulseIsConnectionTimeoutAfterBothRuntimesJoined) {
  // A stream session socket on a wired link pulses; the peer answers once, then never again.
  auto [coord_ours, coord_theirs] = testing::tcp_pair();
  auto [data_ours, data_theirs] = testing::tcp_pair();
  ConnectedSession connected(Role::Server, SessionSocket::stream(ConnectedSyncStream::new_usb_tcp(data_ours)),
                             ConnectedSyncStream::new_usb_tcp(coord_ours), ResolvedAdapterType::Ethernet);
  auto options = fast_session_options();
  // Short limits keep the test quick: 100 ms of silence is the warning point, and 200 ms ends the
  // session.
  options.stream.pulse.warn_after = 100ms;
  options.stream.pulse.timeout_after = 200ms;
  options.stream.pulse.watchdog = 20ms;
  auto running = std::move(connected).start_session_runtimes(std::nullopt, std::nullopt, options);
  // One pong seen, as far as the watchdog can tell; none follows.
  running.network_quality()->write()->rtt_updated_instant = std::chrono::steady_clock::now();
  // The session socket is a stream here, so there are no datagram losses to report, and both ways
  // of asking for the receiver come back empty.
  EXPECT_FALSE(running.lost_receiver().has_value());
  EXPECT_FALSE(running.receivers().lost.has_value());
  // No stop() comes first, so this returns only because the unanswered pulse ended the session.
  // The far ends must stay open until then, as closing one earlier could end it as ConnectionLost
  // instead.
  EXPECT_EQ(std::move(running).wait(), TerminationReason::ConnectionTimeout);
  ::close(coord_theirs);
  ::close(data_theirs);
}

}  // namespace
}  // namespace sorvik_net::session
