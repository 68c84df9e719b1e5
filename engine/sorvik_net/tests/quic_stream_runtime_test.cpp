// Stream runtimes over one loopback QUIC stream: messages both ways, a stopped runtime that
// closes its connection so that both sides' reads end, and what the link leaves open afterwards.
#include <gtest/gtest.h>

#include <thread>

#include "sorvik_net/runtime/stream/runtime.h"
#include "sorvik_net/sockets/connected_stream/quic.h"
#include "support/stream_fakes.h"
#include "support/stream_links.h"
#include "tessa_sync_quic/tests/quic_fixture.h"

namespace sorvik_net::runtime::stream {
namespace {

using namespace std::chrono_literals;
using connectivity::ResolvedAdapterType;
using protocol::Channel;
using sockets::connected_stream::ConnectedSyncStream;
using sockets::connected_stream::quic_stream;

// Runs a stream runtime on each end of one loopback QUIC stream and follows messages, termination
// reports and open descriptors through to the end. A connection yields a pair of stream halves,
// blocking joins them into one socket, and the runtime takes that socket over. Messages enter
// through the send queue. Ending a runtime takes three steps in order: shutdown, a Stop event on
// the queue, then wait_for_exit, which uses the runtime up.
class QuicStreamRuntime : public tessa_sync_quic::testing::QuicFixture {
 protected:
  // Moves both halves out of the pair, so the caller's pair is spent, and switches the joined
  // stream to blocking mode before a runtime gets it.
  static ConnectedSyncStream blocking(tessa_sync_quic::StreamPair pair) {
    auto s = quic_stream(std::move(pair.first), std::move(pair.second));
    EXPECT_TRUE(s.set_nonblocking(false));
    return s;
  }
  static StreamRuntimeOptions fast() { return testing::fast_stream_options(); }
};

TEST_F(QuicStreamRuntime, MessagesBothWaysAndAStoppedSideClosesTheConnection) {
  auto tablet = paired_tablet();
  auto client = connect(tablet);
  ASSERT_TRUE(client) << client.error().to_string();
  auto server = accepted();
  auto opened = client->split_open_stream(3s);
  ASSERT_TRUE(opened);
  auto client_socket = blocking(std::move(*opened));
  EXPECT_EQ(client_socket.name(), "QUIC_Socket");
  EXPECT_FALSE(client_socket.try_clone());
  auto tablet_rt = StreamRuntime::from_socket(std::move(client_socket), ResolvedAdapterType::WiFi,
                                              StreamRunTimeRole::Coordinator, nullptr, fast());
  // The peer sees the stream once bytes flow on it.
  ASSERT_TRUE(tablet_rt.send_queue_sender().send(SocketSendEvent::message(testing::message(Channel::StateSync, 1, 30, 1))));
  // This must come after the first send above: opening the stream on the client's side shows the
  // server nothing until bytes arrive.
  auto next = server.split_next_streams(3s);
  ASSERT_TRUE(next);
  auto mac_rt = StreamRuntime::from_socket(blocking(std::move(*next)), ResolvedAdapterType::WiFi,
                                           StreamRunTimeRole::Coordinator, nullptr, fast());
  EXPECT_EQ(mac_rt.name(), "[QUIC_Socket] [WiFi] [Coordinator]");
  // 65535 is the largest value a 16-bit length can hold. A clone is sent so that the original is
  // left for the comparison.
  const auto big = testing::message(Channel::Video, 2, 65535, 4);
  ASSERT_TRUE(tablet_rt.send_queue_sender().send(SocketSendEvent::message(big.clone())));
  auto got = testing::receive_stream(mac_rt, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], testing::message(Channel::StateSync, 1, 30, 1));
  EXPECT_EQ(got[1], big);
  ASSERT_TRUE(mac_rt.send_queue_sender().send(SocketSendEvent::message(testing::message(Channel::Event, 1, 12))));
  EXPECT_EQ(testing::receive_stream(tablet_rt, 1).size(), 1u);

  // Stopping the Mac's runtime closes the connection: the tablet's reads end too, without a time-out.
  const auto tablet_events = tablet_rt.runtime_event_receiver();
  mac_rt.shutdown();
  // The write thread ends on a Stop taken from its queue, so one has to be queued before the wait
  // below.
  ASSERT_TRUE(mac_rt.send_queue_sender().send(SocketSendEvent::stop()));
  std::move(mac_rt).wait_for_exit();
  auto first = tablet_events.recv_timeout(5s);
  ASSERT_TRUE(first);
  // The tablet's runtime gets neither shutdown nor a Stop from the test; this wait returns because
  // the closed connection ended its threads.
  std::move(tablet_rt).wait_for_exit();
  // Its read thread's report and its write thread's (ended by the Stop the read thread queued), in
  // either order.
  std::vector<std::string> reports{first->termination.to_string()};
  while (auto e = tablet_events.try_recv()) reports.push_back(e->termination.to_string());
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                          [](const std::string& r) { return r.starts_with("Protocol Error: IO Error: "); }))
      << reports.front();
  // Code 0 and this reason make up the text that is_orderly_close accepts as a session ended in
  // order.
  auto reason = client->close_reason();
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->code, 0u);
  EXPECT_EQ(reason->reason, "socket shutdown");
}

TEST_F(QuicStreamRuntime, ShutdownStopAndWaitJoinBothSidesAndCloseEveryDescriptor) {
  // Counted before the inner block and again after it, when the connection, both runtimes and the
  // event receivers have been destroyed; a descriptor still held by one of them would show as a
  // difference.
  const int before = testing::open_fds();
  {
    auto open = open_stream();
    ASSERT_TRUE(open);
    auto mac_rt = StreamRuntime::from_socket(blocking(std::move(open->server_halves)), ResolvedAdapterType::WiFi,
                                             StreamRunTimeRole::SessionData, nullptr, fast());
    auto tablet_rt = StreamRuntime::from_socket(blocking(std::move(open->client_halves)), ResolvedAdapterType::WiFi,
                                                StreamRunTimeRole::Coordinator, nullptr, fast());
    // Both receivers are fetched first because wait_for_exit consumes the runtime, and its reports
    // are read only after that.
    const auto events = mac_rt.runtime_event_receiver();
    const auto disconnected = mac_rt.disconnect_receiver();
    mac_rt.shutdown();
    ASSERT_TRUE(mac_rt.send_queue_sender().send(SocketSendEvent::stop()));
    std::move(mac_rt).wait_for_exit();
    std::vector<std::string> reports;
    while (auto e = events.try_recv()) reports.push_back(e->termination.to_string());
    EXPECT_NE(std::find(reports.begin(), reports.end(), "Stopped"), reports.end());
    // Disconnected, unlike Empty, shows that nobody is left who could send on this channel.
    EXPECT_EQ(disconnected.try_recv().error(), sorvik_utils::channel::TryRecvError::Disconnected);
    // The Mac's end is already closed, so the tablet's threads may have finished by themselves.
    // Its queue may then refuse the Stop, which is why that result is ignored.
    tablet_rt.shutdown();
    (void)tablet_rt.send_queue_sender().send(SocketSendEvent::stop());
    std::move(tablet_rt).wait_for_exit();
  }
  EXPECT_EQ(testing::open_fds(), before);
}

}  // namespace
}  // namespace sorvik_net::runtime::stream
