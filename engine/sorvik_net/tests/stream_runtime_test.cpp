// Stream runtimes over each kind of link: messages both ways, names and pulse per link kind,
// stopping and joining with every descriptor closed, and the reasons a runtime ends with.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>

#include "sorvik_net/protocol/pulse_messages.h"
#include "sorvik_net/runtime/stream/receiver.h"
#include "sorvik_net/runtime/stream/runtime.h"
#include "sorvik_utils/log.h"
#include "support/stream_fakes.h"
#include "support/stream_links.h"

namespace sorvik_net::runtime::stream {
namespace {

using namespace std::chrono_literals;
using connectivity::ResolvedAdapterType;
using protocol::Channel;
using sockets::connected_stream::ConnectedSyncStream;
using sockets::connected_stream::StreamKind;
using testing::StreamLink;

StreamRuntimeOptions fast() { return testing::fast_stream_options(); }

// Labels for SCOPED_TRACE, so that a failure inside a loop over link kinds says which kind it was.
std::string kind_name(StreamKind k) {
  switch (k) {
    case StreamKind::Usb: return "Usb";
    case StreamKind::UsbTcp: return "UsbTcp";
    case StreamKind::Quic: return "Quic";
    case StreamKind::External: return "External";
  }
  return "";
}

// Two live runtimes on the two ends of one link, both with the same type, role and options. They
// run from construction on, and the destructor stops and joins them, so a test may return early
// from a failed ASSERT without leaving threads behind.
struct Runtimes {
  // Declared first and therefore destroyed last: the runtimes are handed plain pointers to its
  // channels.
  StreamLink link;
  std::optional<StreamRuntime> a, b;

  Runtimes(StreamKind kind, ResolvedAdapterType type, StreamRunTimeRole role, StreamRuntimeOptions options = fast(),
           std::optional<std::string> external_name = "External_Socket_Coordinator")
      : link(StreamLink::make(kind, std::move(external_name))) {
    a.emplace(StreamRuntime::from_socket(std::move(*link.a), type, role, link.channels_a.get(), options));
    b.emplace(StreamRuntime::from_socket(std::move(*link.b), type, role, link.channels_b.get(), options));
    link.a.reset();
    link.b.reset();
  }
  ~Runtimes() { stop(); }
  // Signals both runtimes before joining either, so that neither join waits on an end that has not
  // yet been told to stop. try_send is used because a full queue would block a plain send. A
  // second call finds both optionals empty and does nothing, which lets the destructor follow an
  // explicit stop.
  void stop() {
    for (auto* rt : {&a, &b}) {
      if (!*rt) continue;
      (*rt)->shutdown();
      (void)(*rt)->send_queue_sender().try_send(SocketSendEvent::stop());
    }
    for (auto* rt : {&a, &b}) {
      // wait_for_exit consumes the runtime, hence the move; the reset then destroys what is left.
      if (*rt) std::move(**rt).wait_for_exit();
      rt->reset();
    }
  }
};

using testing::receive_stream;

const StreamKind kKinds[] = {StreamKind::Usb, StreamKind::UsbTcp, StreamKind::External};

// Plain and service messages go through the same send queue and must come out in the order they
// were queued. The last one has the largest payload in these tests, 65535 bytes, so it also has to
// be put together again from several reads on links that split it.
TEST(StreamRuntime, MessagesTravelBothWaysInQueueOrderOnEveryKind) {
  for (auto kind : kKinds) {
    SCOPED_TRACE(kind_name(kind));
    Runtimes rts(kind, ResolvedAdapterType::WiFi, StreamRunTimeRole::Coordinator);
    const auto big = testing::message(Channel::Video, 3, 65535, 9);
    for (std::uint8_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(rts.a->send_queue_sender().send(SocketSendEvent::message(testing::message(Channel::StateSync, 2, 10, i))));
    }
    // The id 77 does not reach the receiver: what arrives equals the bare message.
    ASSERT_TRUE(rts.a->send_queue_sender().send(SocketSendEvent::service(protocol::ServiceMessage{77, big.clone()})));
    auto got = receive_stream(*rts.b, 4);
    ASSERT_EQ(got.size(), 4u);
    for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(got[i], testing::message(Channel::StateSync, 2, 10, i));
    EXPECT_EQ(got[3], big);
    ASSERT_TRUE(rts.b->send_queue_sender().send(SocketSendEvent::message(testing::message(Channel::Event, 1, 40))));
    EXPECT_EQ(receive_stream(*rts.a, 1).size(), 1u);
  }
}

// A name is made of the socket's name, the adapter type and the role, each in brackets, and the
// thread names extend it. In these rows a pulse runs only on a Usb link in the SessionData role;
// UsbTcp and External links have none in either role.
TEST(StreamRuntime, NamesAndPulsePerLinkKindAndRole) {
  struct Case {
    StreamKind kind;
    ResolvedAdapterType link;
    StreamRunTimeRole role;
    std::string name;
    bool pulse;
    // Passed to Runtimes explicitly, so an empty value here overrides that constructor's default
    // name. An external socket without a name shows up as [External_Socket].
    std::optional<std::string> external_name = std::nullopt;
  };
  const Case cases[] = {
      {StreamKind::Usb, ResolvedAdapterType::USB, StreamRunTimeRole::SessionData, "[USB_Socket] [USB] [SessionData]", true},
      {StreamKind::Usb, ResolvedAdapterType::USB, StreamRunTimeRole::Coordinator, "[USB_Socket] [USB] [Coordinator]", false},
      {StreamKind::UsbTcp, ResolvedAdapterType::Ethernet, StreamRunTimeRole::Coordinator,
       "[USBTCP_Socket] [Ethernet] [Coordinator]", false},
      {StreamKind::UsbTcp, ResolvedAdapterType::WiFi, StreamRunTimeRole::SessionData, "[USBTCP_Socket] [WiFi] [SessionData]",
       false},
      {StreamKind::UsbTcp, ResolvedAdapterType::EthernetAndWiFi, StreamRunTimeRole::SessionData,
       "[USBTCP_Socket] [EthernetAndWiFi] [SessionData]", false},
      {StreamKind::Usb, ResolvedAdapterType::P2PUSB, StreamRunTimeRole::SessionData, "[USB_Socket] [P2PUSB] [SessionData]",
       true},
      {StreamKind::External, ResolvedAdapterType::P2PWiFi, StreamRunTimeRole::SessionData,
       "[External_Socket_Session_Data] [P2PWiFi] [SessionData]", false, "External_Socket_Session_Data"},
      {StreamKind::External, ResolvedAdapterType::P2PWiFi, StreamRunTimeRole::Coordinator,
       "[External_Socket] [P2PWiFi] [Coordinator]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sorvik_utils::log::ScopedCapture logs(sorvik_utils::log::Level::Info);
    {
      // Kept in an inner block so that both runtimes are stopped and joined before the log is
      // read. By then each thread has written its start line.
      Runtimes rts(c.kind, c.link, c.role, fast(), c.external_name);
      EXPECT_EQ(rts.a->name(), c.name);
      EXPECT_EQ(rts.a->has_pulse(), c.pulse);
      EXPECT_EQ(rts.a->is_external(), c.kind == StreamKind::External);
    }
    // A set, because both ends have the same name and so log the same thread names twice. The line
    // counts below are not merged and come to two, one per end.
    std::set<std::string> threads;
    std::size_t pulse_lines = 0, tcp_lines = 0;
    for (const auto& r : logs.records()) {
      if (r.message.ends_with(" thread started")) threads.insert(r.thread);
      pulse_lines += r.message.starts_with("Will start pulse for: [\"ConnectedSocket") &&
                     r.message.ends_with("] [isWired: true] [SessionData] [isPulseSocket: true]");
      tcp_lines += r.message == c.name + " Starting UsbTcp based";
    }
    std::set<std::string> expected{c.name + " Stream Runtime: Read", c.name + " Stream Runtime: Write"};
    if (c.pulse) expected.insert(c.name + " Stream Runtime: Pulse");
    EXPECT_EQ(threads, expected);
    EXPECT_EQ(pulse_lines, c.pulse ? 2u : 0u);
    EXPECT_EQ(tcp_lines, c.kind == StreamKind::UsbTcp ? 2u : 0u);
  }
}

TEST(StreamRuntime, AnExternalSocketWithoutItsChannelsIsRefused) {
  // from_socket is called below without its channels argument, which the other link kinds can do
  // without.
  auto socket = ConnectedSyncStream::external(external_socket::ExternalSocket(std::nullopt, ResolvedAdapterType::P2PWiFi));
  EXPECT_THROW(
      {
        try {
          (void)StreamRuntime::from_socket(std::move(socket), ResolvedAdapterType::P2PWiFi, StreamRunTimeRole::Coordinator);
        } catch (const std::logic_error& e) {
          // Checks the text, then rethrows so that the outer EXPECT_THROW still sees the exception
          // and checks its type.
          EXPECT_STREQ(e.what(), "Expected external channels");
          throw;
        }
      },
      std::logic_error);
}

// Counts the process's open descriptors before a pair of runtimes exists and again after both are
// joined and destroyed. The same number must be open, whichever link was used and whether or not a
// Stop was queued after shutdown().
TEST(StreamRuntime, ShutdownStopAndWaitJoinEveryThreadAndCloseEveryDescriptor) {
  struct Case {
    StreamKind kind;
    bool send_stop;
  };
  for (const Case c : {Case{StreamKind::Usb, true}, Case{StreamKind::UsbTcp, true}, Case{StreamKind::UsbTcp, false},
                       Case{StreamKind::External, true}}) {
    SCOPED_TRACE(kind_name(c.kind) + (c.send_stop ? " with Stop" : " without Stop"));
    const int before = testing::open_fds();
    {
      // The inner block matters: the link, the runtimes and their receivers must all be destroyed
      // before the descriptors are counted again.
      auto link = StreamLink::make(c.kind);
      auto a = StreamRuntime::from_socket(std::move(*link.a), ResolvedAdapterType::USB, StreamRunTimeRole::SessionData,
                                          link.channels_a.get(), fast());
      auto b = StreamRuntime::from_socket(std::move(*link.b), ResolvedAdapterType::USB, StreamRunTimeRole::Coordinator,
                                          link.channels_b.get(), fast());
      link.a.reset();
      link.b.reset();
      // Both receivers are fetched before wait_for_exit consumes the runtime, and stay usable
      // after it.
      const auto events = a.runtime_event_receiver();
      const auto disconnected = a.disconnect_receiver();
      a.shutdown();
      // In the UsbTcp row without Stop, shutdown() alone has to bring every thread to its end, or
      // the wait below never returns.
      if (c.send_stop) {
        ASSERT_TRUE(a.send_queue_sender().send(SocketSendEvent::stop()));
      }
      std::move(a).wait_for_exit();
      // The first report is the stop handle's; an external socket's receive may take it, and then
      // the write thread's own Stopped follows.
      std::vector<std::string> reports;
      while (auto e = events.try_recv()) reports.push_back(e->termination.to_string());
      EXPECT_NE(std::find(reports.begin(), reports.end(), "Stopped"), reports.end());
      if (c.kind != StreamKind::External) {
        EXPECT_EQ(reports.front(), "Stopped");
      }
      // Disconnected rather than Empty: nothing was left in the channel, and its senders went away
      // with the runtime.
      EXPECT_EQ(disconnected.try_recv().error(), sorvik_utils::channel::TryRecvError::Disconnected);
      b.shutdown();
      (void)b.send_queue_sender().send(SocketSendEvent::stop());
      std::move(b).wait_for_exit();
    }
    EXPECT_EQ(testing::open_fds(), before);
  }
}

// A session's wait takes the write thread's report from the event channel the external socket's
// receive also watches; the read thread, waiting there, must still learn that its runtime ended.
TEST(StreamRuntime, AnExternalReadEndsWithItsWriteSideThoughAnotherTookTheReport) {
  // Repeated because the outcome depends on how the threads interleave; one good round would show
  // little.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    external_socket::ExternalSocketChannels channels;
    auto rt = StreamRuntime::from_socket(
        ConnectedSyncStream::external(external_socket::ExternalSocket("External_Socket_Coordinator", ResolvedAdapterType::P2PWiFi)),
        ResolvedAdapterType::P2PWiFi, StreamRunTimeRole::Coordinator, &channels, fast());
    const auto events = rt.runtime_event_receiver();
    // Ends the write thread by Stop alone, without shutdown(), so the read thread has to learn of
    // the end by itself.
    ASSERT_TRUE(rt.send_queue_sender().send(SocketSendEvent::stop()));
    // Here the test plays the session: it takes the report out of the channel that the read
    // thread's receive also watches.
    ASSERT_TRUE(events.recv_timeout(10s));
    // Joined on another thread so that the wait can be bounded. The future of std::async blocks in
    // its destructor until the task is done, which is why a stuck read thread must be freed before
    // the ASSERT returns.
    auto joined = std::async(std::launch::async, [&rt] { std::move(rt).wait_for_exit(); });
    const bool ended = joined.wait_for(10s) == std::future_status::ready;
    // A stuck read thread is freed by a chunk, so that a failure ends the test rather than hangs it.
    if (!ended) (void)channels.ffi_channels().coordinator_tx_inbound.send_timeout(testing::raw_frame(3, 2, 5), 10s);
    ASSERT_TRUE(ended);
  }
}

// A raw peer on the other end of a Unix-domain link, for driving one runtime into each ending.
struct RawPeer {
  // The test's end of the link. A test that closes it early swaps in -1, so the destructor does
  // not close the same number twice.
  int fd = -1;
  std::optional<StreamRuntime> rt;
  sorvik_utils::channel::Receiver<RuntimeEvent> events;

  // Usb over a Unix-domain pair unless UsbTcp is asked for; any other kind also gets the
  // Unix-domain pair.
  explicit RawPeer(ResolvedAdapterType link = ResolvedAdapterType::USB,
                   StreamRunTimeRole role = StreamRunTimeRole::Coordinator, StreamRuntimeOptions options = fast(),
                   StreamKind kind = StreamKind::Usb) {
    auto [x, y] = kind == StreamKind::UsbTcp ? testing::tcp_pair() : testing::unix_pair();
    fd = y;
    auto socket = kind == StreamKind::UsbTcp ? ConnectedSyncStream::new_usb_tcp(x) : ConnectedSyncStream::new_usb(x);
    rt.emplace(StreamRuntime::from_socket(std::move(socket), link, role, nullptr, options));
    events = rt->runtime_event_receiver();
  }
  // Closes the peer's end first, then stops and joins the runtime. `rt` needs no check, since the
  // constructor always fills it.
  ~RawPeer() {
    if (fd >= 0) ::close(fd);
    rt->shutdown();
    (void)rt->send_queue_sender().try_send(SocketSendEvent::stop());
    std::move(*rt).wait_for_exit();
  }
  void write(const protocol::Bytes& b) const { ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  // Whether the runtime reports `text` within ten seconds. Not necessarily first: a thread clears
  // `running` just before it reports, so another may slip its own report in between.
  bool reports(const std::string& text) const {
    // One deadline for the whole search, so that other reports arriving in between do not extend
    // the ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (auto e = events.recv_deadline(deadline)) {
      if (e->termination.to_string() == text) return true;
    }
    return false;
  }
};

TEST(StreamRuntime, EndingsAndTheirReasons) {
  {
    SCOPED_TRACE("peer closes: three empty reads");
    sorvik_utils::log::ScopedCapture logs(sorvik_utils::log::Level::Debug);
    // Created after the log capture and so destroyed before it: the runtime's threads are joined
    // while the capture is still in place.
    RawPeer peer;
    ::close(std::exchange(peer.fd, -1));
    EXPECT_TRUE(peer.reports("Protocol Error: Stream Receiver error: NoDataFromSocket"));
    const std::string name = "[USB_Socket] [USB] [Coordinator] Stream Runtime: Read";
    // The first two empty reads are each followed by a 10 ms pause and another try; the third ends
    // the runtime with the error expected above.
    EXPECT_EQ(logs.count(name + " 1 of 3 empty batches, sleeping for 10ms"), 1u);
    EXPECT_EQ(logs.count(name + " 2 of 3 empty batches, sleeping for 10ms"), 1u);
    EXPECT_EQ(logs.count(name + " 3 of 3 empty batches, bailing"), 1u);
  }
  {
    SCOPED_TRACE("peer resets: read error");
    RawPeer peer(ResolvedAdapterType::USB, StreamRunTimeRole::Coordinator, fast(), StreamKind::UsbTcp);
    // Lingering switched on with a timeout of zero makes close() send a reset instead of an
    // orderly end. The runtime's read then fails with error 104 rather than returning empty, which
    // is why this case needs TCP.
    const linger reset{1, 0};
    ::setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(std::exchange(peer.fd, -1));
    EXPECT_TRUE(peer.reports("Protocol Error: IO Error: Connection reset by peer (os error 104)"));
  }
  {
    SCOPED_TRACE("write to a peer that is gone: no SIGPIPE, an I/O error");
    RawPeer peer;
    ::shutdown(peer.fd, SHUT_RD);  // the runtime's writes now fail; its reads still wait
    // Some message has to be queued, because the broken link shows only when the write thread
    // writes.
    ASSERT_TRUE(peer.rt->send_queue_sender().send(SocketSendEvent::message(testing::message(Channel::Video, 1, 10))));
    EXPECT_TRUE(peer.reports("IoError: Broken pipe (os error 32)"));
  }
  {
    SCOPED_TRACE("nobody takes a delivered run");
    auto options = fast();
    // The test never takes anything from the delivery receiver, so handing on the single run below
    // waits out these 30 ms and gives up.
    options.delivery_timeout = 30ms;
    RawPeer peer(ResolvedAdapterType::USB, StreamRunTimeRole::Coordinator, options);
    peer.write(testing::raw_frame(3, 2, 5));
    EXPECT_TRUE(peer.reports("Channel Send Error: The message could not be sent because the channel is disconnected."));
  }
  {
    SCOPED_TRACE("a bad frame mid-batch: nothing of its batch delivered, the write side stopped");
    RawPeer peer;
    // The first frame is good, but it shares a read with the frame on channel 13 and is lost with
    // it. The third stays pending and is not delivered either, since the runtime ends.
    peer.write(testing::concat({testing::raw_frame(3, 2, 5), testing::raw_frame(13, 1, 5), testing::raw_frame(3, 2, 6)}));
    EXPECT_TRUE(peer.reports("Stopped"));  // the write thread, on the Stop the read thread queued
    // Looked at after the Stopped report, when the read thread has already dealt with the batch
    // and queued the Stop.
    EXPECT_FALSE(peer.rt->delivery_receiver().recv_timeout(50ms));
  }
}

TEST(StreamRuntime, PulseMeasuresTheLinkAndTimesOutWhenPongsStop) {
  auto options = fast();
  options.pulse = PulseTimers{10ms, 10ms, 20ms, 60ms, 120ms};
  // A Usb link in the SessionData role, the combination that runs a pulse.
  RawPeer peer(ResolvedAdapterType::USB, StreamRunTimeRole::SessionData, options);
  // The peer answers pings for a while, then goes quiet without closing.
  auto reader_socket = ConnectedSyncStream::usb_from_pair(peer.fd, peer.fd);
  auto halves = std::move(reader_socket).into_halves();
  StreamReceiver receiver(std::move(halves.reader));
  int answered = 0;
  // Counts pings answered, not reads; a batch that holds several pings can carry the count past
  // five.
  while (answered < 5) {
    auto batch = receiver.batch_read();
    ASSERT_TRUE(batch);
    for (const auto& m : batch->messages) {
      ASSERT_EQ(m.header.channel, Channel::Root);
      auto ping = protocol::decode_stream_pulse(m.message_payload_slice());
      ASSERT_TRUE(ping);
      // Echoes the ping's own timestamp, from which the runtime works out the rtt. The byte count
      // rises by 40 with each pong, 40, 80, 120 and so on, because a count below the last would be
      // refused.
      const protocol::StreamPulseMessage pong{{ping->network_quality.timestamp, 0, 0, 40u * (answered + 1)},
                                              protocol::PulseMessageType::Pong};
      auto bytes = testing::frame(protocol::NetworkMessage::make(Channel::Root, 2, protocol::encode(pong)));
      ASSERT_EQ(*halves.writer->write(bytes), bytes.size());
      ++answered;
    }
  }
  // The peer's descriptor is still open, so the reads just wait and do not come back empty; the
  // missing pongs are what ends the runtime.
  EXPECT_TRUE(peer.reports("Pulse timed out"));
  auto q = peer.rt->network_quality()->read();
  EXPECT_TRUE(q->rtt_updated_instant.has_value());
  // The Root message tests show 0.01 as the figure the rtt average starts from; a different value
  // here comes from a measured pong.
  EXPECT_NE(q->last_rtt, 0.01);
}

// A send queue full of video and a peer that reads nothing yet: the pong answering the peer's ping
// still goes ahead of the queue, and the record shows what waits until the peer reads it all.
TEST(StreamRuntime, APongGoesAheadOfAFullSendQueueAndTheBacklogIsPublished) {
  RawPeer peer;
  const auto& queue = peer.rt->send_queue_sender();
  std::size_t queued = 0;
  auto video = [](std::size_t i) { return testing::message(Channel::Video, 1, 1000, static_cast<std::uint8_t>(i % 251)); };
  while (queue.try_send(SocketSendEvent::message(video(queued)))) ++queued;
  ASSERT_GE(queued, kSendQueueCapacity);

  const auto backlog = peer.rt->network_quality()->read()->send_backlog;
  ASSERT_TRUE(backlog);
  // Polls for up to five seconds, because the write thread publishes the backlog in its own time
  // and there may be no value yet.
  auto waiting_reaches = [&](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto latest = backlog->latest(); latest && done(*latest)) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };
  // Each video takes 1000 payload bytes plus a 4-byte header, so this waits until more than half a
  // queue's worth is reported waiting and something has been written.
  EXPECT_TRUE(waiting_reaches([](const auto& b) { return b.waiting > kSendQueueCapacity * 1004 / 2 && b.written > 0; }));

  peer.write(testing::frame(build_ping_pulse_msg(make_stream_pulse_state())->message));
  std::this_thread::sleep_for(100ms);  // for the read thread to answer it

  // Duplicated descriptors, so that the socket can close its own while peer.fd remains for the
  // destructor of RawPeer.
  auto socket = ConnectedSyncStream::usb_from_pair(::dup(peer.fd), ::dup(peer.fd));
  auto halves = std::move(socket).into_halves();
  StreamReceiver receiver(std::move(halves.reader));
  std::size_t videos = 0;
  std::optional<std::size_t> pong_after;
  // Goes on until both the last video and the pong have been read, whichever comes later.
  while (videos < queued || !pong_after) {
    auto batch = receiver.batch_read();
    ASSERT_TRUE(batch);
    for (const auto& m : batch->messages) {
      if (m.header.channel == Channel::Root) {
        EXPECT_EQ(m.header.msg_type, static_cast<std::uint8_t>(protocol::RootMessageType::StreamPulsePong));
        // The number of videos read before the pong, which gives its place in the stream.
        pong_after = videos;
        continue;
      }
      ASSERT_EQ(m, video(videos)) << "video in queue order";
      ++videos;
    }
  }
  // Not expected to be zero: the pong can overtake messages still in the queue, but not bytes the
  // socket has already accepted.
  EXPECT_LT(*pong_after, queued / 2) << "the pong waited behind the queue";
  // With everything read, nothing is waiting and the total is exact: 1004 bytes for each queued
  // video, plus one pong with its 4-byte header.
  EXPECT_TRUE(waiting_reaches([&](const auto& b) { return b.waiting == 0 && b.written == queued * 1004 + 4 + protocol::kStreamPulseLen; }));
}

}  // namespace
}  // namespace sorvik_net::runtime::stream
