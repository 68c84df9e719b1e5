// The router handle and its thread: registrations before and after start, back-pressure of
// stalled services, stop, and the wait for Stop after a broken message receiver.
#include <gtest/gtest.h>

#include <thread>

#include "sorvik_net/router/router.h"
#include "support/log_capture.h"

namespace sorvik_net {
namespace {

using namespace std::chrono_literals;
using protocol::Channel;
using protocol::NetworkMessage;
using router::DatagramEvent;
using router::LostBatch;
using router::MessageBatch;
using router::Router;
using runtime::SocketSendEvent;
namespace ch = sorvik_utils::channel;

using test::kRouterTarget;
// Delivery times of a few milliseconds keep the tests that run into a full channel short. The
// other options keep their defaults, and tests that need different ones change a copy.
const router::RouterOptions kQuick{router::DeliveryTimings{1ms, 2ms}};

// All messages share one channel and type; the payload is irrelevant to routing.
MessageBatch batch(Channel channel, std::size_t count) {
  MessageBatch out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(NetworkMessage::make(channel, 1, protocol::Bytes{7}));
  return out;
}

// The connectivity state's static channels as the router sees them: rendezvous message channels.
struct StaticInputs {
  // The message channels have capacity 0, so a successful send means that the router has taken the
  // batch. Tests rely on this to know that a batch was picked up before stop() is called. The lost
  // channel is unbounded, and a send there says nothing about the router.
  StaticInputs() {
    auto [s_tx, s_rx] = ch::bounded<MessageBatch>(0);
    auto [d_tx, d_rx] = ch::bounded<MessageBatch>(0);
    auto [l_tx, l_rx] = ch::unbounded<LostBatch>();
    stream = s_tx;
    session = d_tx;
    lost = l_tx;
    receivers = {s_rx, d_rx, l_rx};
  }
  ch::Sender<MessageBatch> stream, session;
  ch::Sender<LostBatch> lost;
  // These handles keep the channels connected just as the router's do. Tests that check whether
  // the router let go of its receivers must clear this member first.
  session::SessionReceivers receivers;
};

// Empties the queue but counts only messages; lost reports are taken out and not counted.
std::size_t drain_messages(const ch::Receiver<DatagramEvent>& rx) {
  std::size_t n = 0;
  while (auto e = rx.try_recv()) n += std::holds_alternative<DatagramEvent::Message>(e->value) ? 1 : 0;
  return n;
}

TEST(Router, RegistrationsBeforeAndAfterStartReachTheThreadInOrder) {
  test::LogCapture logs;
  StaticInputs in;
  Router r(in.receivers, kQuick);
  auto [first_tx, first_rx] = ch::unbounded<DatagramEvent>();
  auto [video_tx, video_rx] = ch::unbounded<DatagramEvent>();
  auto [sync_tx, sync_rx] = ch::unbounded<SocketSendEvent>();
  // Registered before start, so these senders are already in the table the thread begins with,
  // whereas the ones further down reach it while it runs.
  r.register_dgram_sender(Channel::Event, first_tx);
  r.register_stream_sender(Channel::StateSync, sync_tx);
  r.register_stream_sender(Channel::StateSync, sync_tx);  // replaces, still one entry
  // Drops the test's own handles so that the router holds the last ones; otherwise the check for
  // Disconnected below could not succeed.
  first_tx = {};
  sync_tx = {};
  r.start_router();
  // A second start must only warn. The counts below expect one "Starting router" line and one
  // warning.
  r.start_router();
  auto [second_tx, second_rx] = ch::unbounded<DatagramEvent>();
  r.register_dgram_sender(Channel::Event, second_tx);
  r.register_dgram_sender(Channel::Video, video_tx);
  second_tx = {};
  video_tx = {};
  // Sent after the new registrations, so the Event batch has to reach the second receiver. Had the
  // router taken the batch first, the two messages would have gone to the replaced sender.
  ASSERT_TRUE(in.session.send(batch(Channel::Event, 2)));
  ASSERT_TRUE(in.session.send(batch(Channel::Video, 1)));
  ASSERT_TRUE(in.stream.send(batch(Channel::StateSync, 3)));
  // Consumes the router and returns after its thread has ended, so the queues and logs read below
  // no longer change.
  std::move(r).stop();

  EXPECT_EQ(first_rx.try_recv().error(), ch::TryRecvError::Disconnected);  // replaced, released
  EXPECT_EQ(drain_messages(second_rx), 2u);
  EXPECT_EQ(drain_messages(video_rx), 1u);
  EXPECT_EQ(sync_rx.len(), 3u);
  const auto lines = logs.lines(kRouterTarget);
  // "1 stream" although StateSync was registered twice: the later sender took the place of the
  // earlier one.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO Starting router with 1 dgram 1 stream senders"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARN Started router when it already is started..."), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO Router starting with lost rx: Some(Receiver { .. })"), 1);
  // Lines of the two threads may interleave in any order, so each thread's ending is compared on
  // its own. The test's own thread is found under the empty name.
  const auto thread_lines = logs.lines_of_thread(kRouterTarget, "Router Runtime");
  const std::vector<std::string> thread_tail(thread_lines.end() - 2, thread_lines.end());
  EXPECT_EQ(thread_tail, (std::vector<std::string>{"INFO Stopping router", "INFO Router thread exiting"}));
  const auto owner_lines = logs.lines_of_thread(kRouterTarget, "");
  const std::vector<std::string> owner_tail(owner_lines.end() - 2, owner_lines.end());
  EXPECT_EQ(owner_tail, (std::vector<std::string>{"INFO Router informed to stop, waiting for thread exit",
                                                  "INFO Router shutdown complete"}));
}

TEST(Router, StopOfARouterNeverStartedReleasesItsEnds) {
  test::LogCapture logs;
  StaticInputs in;
  Router r(in.receivers);
  auto [tx, rx] = ch::unbounded<DatagramEvent>();
  r.register_dgram_sender(Channel::Event, tx);
  tx = {};
  // Together with the dropped sender this leaves the router as the only holder, so both
  // Disconnected checks below depend on stop() releasing its ends even without a thread.
  in.receivers = {};
  std::move(r).stop();
  EXPECT_EQ(rx.try_recv().error(), ch::TryRecvError::Disconnected);
  EXPECT_TRUE(in.session.is_disconnected());
  // A router that was never started gets the same warning as one that has already stopped.
  EXPECT_EQ(logs.count_starting(kRouterTarget, "WARN Router already stopped"), 1u);
}

// A stream service that stops reading loses each later batch of its channel after one wait,
// with the ERROR and its queue length; datagrams of another channel keep arriving between.
TEST(Router, StalledStreamServiceLosesItsBatchesWhileOthersFlow) {
  test::LogCapture logs;
  StaticInputs in;
  Router r(in.receivers, kQuick);
  // Nobody reads this queue, so it is full after two batches and stays that way.
  auto [sync_tx, sync_rx] = ch::bounded<SocketSendEvent>(2);
  auto [event_tx, event_rx] = ch::unbounded<DatagramEvent>();
  r.register_stream_sender(Channel::StateSync, sync_tx);
  r.register_dgram_sender(Channel::Event, event_tx);
  r.start_router();
  // Batches 1 and 2 fit into the stream queue and 3, 4 and 5 are lost, which gives the 3 ERROR
  // lines. All five Event batches arrive, 5 * 2 = 10 messages, so a stalled stream delays the
  // router but does not stop it.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(in.stream.send(batch(Channel::StateSync, 1)));
    ASSERT_TRUE(in.session.send(batch(Channel::Event, 2)));
  }
  std::move(r).stop();
  EXPECT_EQ(sync_rx.len(), 2u);
  EXPECT_EQ(drain_messages(event_rx), 10u);
  EXPECT_EQ(logs.count_starting(kRouterTarget, "ERROR stream router delivery err: timed out waiting on send operation - cap: 2"),
            3u);
}

// A full datagram service (or unhandled channel) stalls the router; stop still ends it.
TEST(Router, StopEndsARouterBlockedOnAFullChannel) {
  struct Case {
    const char* name;
    bool unhandled;
    // How long stop() keeps offering the Stop command, while stop_poll sets how often the blocked
    // router looks for commands.
    std::chrono::milliseconds stop_wait;
    std::chrono::milliseconds stop_poll;
    // Each entry is the start of a log line that must appear exactly once.
    std::vector<std::string> expected;
  };
  // In the last case the router asks for commands rarely: an offer of no time at all can still be
  // taken when the stopping thread is preempted just after making it, at one of the router's asks.
  const std::vector<Case> cases = {
      {"datagram service, Stop taken between attempts", false, 3000ms, kQuick.delivery.stop_poll,
       {"INFO Stopping router"}},
      {"unhandled channel, Stop taken between attempts", true, 3000ms, kQuick.delivery.stop_poll,
       {"INFO Stopping router"}},
      {"Stop never offered long enough: the command channel closes", false, 0ms, 500ms,
       {"ERROR Timed out while attempting to send stop command to router: ",
        "ERROR Error receiving router command, shutting down: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture logs;
    StaticInputs in;
    auto options = kQuick;
    options.stop_wait = c.stop_wait;
    options.delivery.stop_poll = c.stop_poll;
    Router r(in.receivers, options);
    // Leaves the router as the only owner of the receivers, so that is_disconnected() below tells
    // whether its thread released them.
    in.receivers = {};
    auto [event_tx, event_rx] = ch::bounded<DatagramEvent>(1);
    auto [unhandled_tx, unhandled_rx] = ch::bounded<MessageBatch>(1);
    if (c.unhandled) {
      r.register_unhandled_session_sender(unhandled_tx);
    } else {
      r.register_dgram_sender(Channel::Event, event_tx);
    }
    // Both local senders go, including the one not registered in this case; that is why both
    // receivers can be expected to report Disconnected at the end.
    event_tx = {};
    unhandled_tx = {};
    r.start_router();
    // For the datagram service the first message fills the queue and the second blocks the router.
    ASSERT_TRUE(in.session.send(batch(Channel::Event, 3)));
    if (c.unhandled) {
      // An unhandled batch takes a single slot whatever its size, so a second batch is needed to
      // block the router there.
      ASSERT_TRUE(in.session.send(batch(Channel::Event, 1)));
    }
    // Stop only once the router is blocked on the full channel, not while it is still in its wait.
    for (int i = 0; i < 5000 && (c.unhandled ? unhandled_rx.len() : event_rx.len()) == 0; ++i) {
      // At most 5000 rounds of about 1 ms, so a router that delivers nothing cannot hang the test
      // here.
      std::this_thread::sleep_for(1ms);
    }
    std::move(r).stop();
    // The thread has ended: it released its ends of every channel.
    while (event_rx.try_recv()) {
    }
    // Queued items are taken out first because a disconnected channel still hands them over, and
    // reports Disconnected only when empty.
    while (unhandled_rx.try_recv()) {
    }
    EXPECT_EQ(event_rx.try_recv().error(), ch::TryRecvError::Disconnected);
    EXPECT_EQ(unhandled_rx.try_recv().error(), ch::TryRecvError::Disconnected);
    EXPECT_TRUE(in.session.is_disconnected());
    for (const auto& line : c.expected) EXPECT_EQ(logs.count_starting(kRouterTarget, line), 1u) << line;
    EXPECT_EQ(logs.count_starting(kRouterTarget, "INFO Router shutdown complete"), 1u);
  }
}

// A broken stream or datagram receiver leaves the thread waiting only for Stop; a broken lost
// receiver ends it at once.
TEST(Router, BrokenReceiversStateMachine) {
  struct Case {
    const char* name;
    int broken;  // 0 stream, 1 session, 2 lost
    std::string first_line;
    bool waits_for_stop;
  };
  const std::vector<Case> cases = {
      {"stream", 0,
       "WARN Router error with incoming stream [stream_runtime_rx_token]. receiving on an empty and disconnected "
       "channel - Will block until recv updated session cmd.",
       true},
      {"session", 1,
       "WARN Router error with incoming stream [session_data_rx_token]. receiving on an empty and disconnected "
       "channel - Will block until recv updated session cmd.",
       true},
      {"lost", 2,
       "ERROR Router error with incoming lost msgs: receiving on an empty and disconnected channel - exiting router "
       "thread",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures from Info upward, which keeps Debug output out of the exact line lists below.
    test::LogCapture logs(sorvik_utils::log::Level::Info);
    StaticInputs in;
    Router r(in.receivers, kQuick);
    in.receivers = {};
    r.start_router();
    // The test holds the last sender of each input, so clearing one breaks exactly that receiver.
    if (c.broken == 0) in.stream = {};
    if (c.broken == 1) in.session = {};
    if (c.broken == 2) in.lost = {};
    // Registering earlier could reach a router that still accepts commands. The search text leaves
    // out the level, so everything up to the first space is cut off.
    ASSERT_TRUE(logs.wait_for(kRouterTarget, c.first_line.substr(c.first_line.find(' ') + 1)));
    auto [tx, rx] = ch::unbounded<DatagramEvent>();
    auto [unhandled_tx, unhandled_rx] = ch::unbounded<MessageBatch>();
    // These two commands account for the two "ignored cmd" warnings of a waiting thread. After a
    // broken lost receiver the thread is gone, and the same calls log two send errors on the
    // owner's side instead.
    r.register_dgram_sender(Channel::Event, tx);
    r.register_unhandled_stream_sender(unhandled_tx);
    tx = {};
    unhandled_tx = {};
    std::move(r).stop();
    EXPECT_EQ(rx.try_recv().error(), ch::TryRecvError::Disconnected);  // dropped, not registered
    EXPECT_EQ(unhandled_rx.try_recv().error(), ch::TryRecvError::Disconnected);

    const std::vector<std::string> waited_thread = {
        c.first_line,
        "WARN Router ignored cmd while waiting for updated sessions",
        "WARN Router ignored cmd while waiting for updated sessions",
        "INFO Stopping router",
        "INFO Router thread exiting",
    };
    const std::vector<std::string> waited_owner = {
        "INFO Starting router with 0 dgram 0 stream senders",
        "INFO Router informed to stop, waiting for thread exit",
        "INFO Router shutdown complete",
    };
    const std::vector<std::string> ended_thread = {c.first_line, "INFO Router thread exiting"};
    // Even when Stop cannot be sent because the thread has already ended, stop() goes on to wait
    // for the exit and report completion.
    const std::vector<std::string> ended_owner = {
        "INFO Starting router with 0 dgram 0 stream senders",
        "ERROR Error registering router dgram sender: sending on a disconnected channel",
        "ERROR Error updating router unhandled stream sender: sending on a disconnected channel",
        "ERROR Timed out while attempting to send stop command to router: sending on a disconnected channel",
        "INFO Router informed to stop, waiting for thread exit",
        "INFO Router shutdown complete",
    };
    auto thread_lines = logs.lines_of_thread(kRouterTarget, "Router Runtime");
    // Drops what the thread logged before the failure, such as its starting line. If the expected
    // line is absent, everything is erased and the comparison fails.
    thread_lines.erase(thread_lines.begin(), std::find(thread_lines.begin(), thread_lines.end(), c.first_line));
    EXPECT_EQ(thread_lines, c.waits_for_stop ? waited_thread : ended_thread);
    EXPECT_EQ(logs.lines_of_thread(kRouterTarget, ""), c.waits_for_stop ? waited_owner : ended_owner);
  }
}

TEST(Router, WithoutLostReceiverLostReportsAreNeverRead) {
  test::LogCapture logs;
  StaticInputs in;
  // A copy kept by the test, so the queue can still be inspected after the router's optional has
  // been emptied.
  const auto lost_rx = *in.receivers.lost;
  in.receivers.lost.reset();
  Router r(in.receivers, kQuick);
  in.receivers = {};
  r.start_router();
  // Succeeds at once because the channel is unbounded, even with no reader.
  ASSERT_TRUE(in.lost.send(LostBatch{{1, 1, Channel::Icon}}));
  // Once this send returns, the router has gone through at least one receive with the lost report
  // already waiting, so the report had its chance to be read.
  ASSERT_TRUE(in.session.send(batch(Channel::Icon, 1)));  // logged, dropped
  std::move(r).stop();
  EXPECT_EQ(lost_rx.len(), 1u);
  EXPECT_EQ(logs.count_starting(kRouterTarget, "INFO Router starting with lost rx: None"), 1u);
  EXPECT_EQ(logs.count_starting(kRouterTarget, "ERROR Unexpected error dispatching [session_data_rx_token] msg: Error due "
                                         "to no registered handler for received message channel"),
            1u);
  // Icon has no service and no unhandled channel, so a report that was read would have left a
  // "WARN Lost" line.
  EXPECT_EQ(logs.count_starting(kRouterTarget, "WARN Lost"), 0u);
}

}  // namespace
}  // namespace sorvik_net
