// The QUIC stream listener worker over a scripted connection source: the connection filter, the
// accepted peer it hands over, the listening commands, the failure paths, and stops that must not
// hang on an owner that stopped taking events.
#include "sorvik_net/listener/stream_listener_worker.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "sorvik_net/handshake/tests/address_support.h"
#include "sorvik_net/tests/support/log_capture.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"

namespace sorvik_net::listener {
namespace {

using namespace std::chrono_literals;
using handshake::testing::v4_address;
using sorvik_net::test::LogCapture;
using Filter = AllowedDataLinkType;
using Adapter = QuicAdapterType;

// Runs the real worker thread against a fake source whose behaviour the test sets through a shared
// Script. The thread takes arrivals from the script, filters them by the stored setting and queues
// the allowed ones as events, which the test collects with try_event. Listening commands go the
// other way and are recorded in the script. Since the work happens on another thread, the tests
// wait on the script, the log or a short pause before checking. A counter of live fake connections
// shows whether dropped ones were really released.
constexpr std::string_view kStreamWorkerTarget = "sorvik_net::listener::stream_listener_worker";

std::shared_ptr<sorvik_runtime::store::GlobalState> temporary_state() {
  return std::make_shared<sorvik_runtime::store::GlobalState>(std::move(*sorvik_runtime::store::GlobalState::temporary()));
}

// Counts live connections, so a test sees which ones were dropped.
struct Liveness {
  // Atomic because connections are created on the worker's thread and may be destroyed on the
  // test's thread.
  std::atomic<int> alive{0};
};

// Stands in for an accepted connection and counts itself for as long as it exists. It shares
// ownership of the counter, so the count stays valid even if the script goes first.
class FakeConnection final : public PendingQuicConnection {
 public:
  // The count goes through the member, because the parameter has already been moved from when the
  // body runs.
  FakeConnection(SocketAddress address, std::shared_ptr<Liveness> liveness) : address_(address), liveness_(std::move(liveness)) { ++liveness_->alive; }
  ~FakeConnection() override { --liveness_->alive; }
  SocketAddress remote_addr() const override { return address_; }

 private:
  SocketAddress address_;
  std::shared_ptr<Liveness> liveness_;
};

// What the scripted source was asked and what it still has to give; shared with the test.
struct Script {
  // Guards the fields below that change while the worker runs. The liveness pointer is set once,
  // and its counter is atomic.
  std::mutex mutex;
  std::deque<std::pair<std::uint16_t, Adapter>> arrivals;  // remote port, adapter
  // While set, each accept fails with this text and the arrivals stay untouched.
  std::optional<std::string> accept_error;
  bool fail_hard = false;  // the next accept throws once nothing is left to give
  // Listening commands in the order the source received them, including those that failed.
  std::vector<std::string> calls;
  std::shared_ptr<Liveness> liveness = std::make_shared<Liveness>();

  void arrive(std::uint16_t port, Adapter adapter) {
    std::lock_guard lock(mutex);
    arrivals.emplace_back(port, adapter);
  }
  // Zero means the source has given out its last arrival, not that the worker has finished
  // filtering or queueing it.
  std::size_t waiting() {
    std::lock_guard lock(mutex);
    return arrivals.size();
  }
  // Returns a copy, so the caller can compare it without holding the lock while the worker goes on
  // recording.
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// Answers the worker from the script in a fixed order of precedence: a set error first, then a
// waiting arrival, then the hard failure, and otherwise nothing. Arrivals queued before a hard
// failure are therefore still given out.
class ScriptedSource final : public QuicConnectionSource {
 public:
  explicit ScriptedSource(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  std::expected<std::optional<Accepted>, std::string> try_accept() override {
    std::lock_guard lock(script_->mutex);
    if (script_->accept_error) return std::unexpected(*script_->accept_error);
    if (script_->arrivals.empty()) {
      // An exception, unlike the returned error above, ends the worker's thread, which is how a
      // test gets a worker whose thread is gone.
      if (script_->fail_hard) throw std::runtime_error("endpoint gone");
      // A successful result with an empty optional: no connection at the moment, and no error to
      // log.
      return std::optional<Accepted>();
    }
    auto [port, adapter] = script_->arrivals.front();
    script_->arrivals.pop_front();
    return std::optional<Accepted>(Accepted{std::make_unique<FakeConnection>(v4_address("127.0.0.1", port), script_->liveness), adapter});
  }
  std::expected<void, std::string> start() override { return record("start"); }
  std::expected<void, std::string> stop() override { return record("stop"); }

 private:
  // Records the call before choosing the result, so a refused stop still appears in the list. Stop
  // always fails here and start always succeeds, which covers both outcomes without further setup.
  std::expected<void, std::string> record(std::string what) {
    std::lock_guard lock(script_->mutex);
    script_->calls.push_back(what);
    if (what == "stop") return std::unexpected(std::string("endpoint refused"));
    return {};
  }
  std::shared_ptr<Script> script_;
};

// The worker is declared last and so destroyed first, while the rig still holds the script and
// state.
struct StreamWorkerRig {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<sorvik_runtime::store::GlobalState> state = temporary_state();
  std::optional<StreamListenerWorker> worker;

  // The source gets a shared pointer to the script, so the test can go on changing it after the
  // worker has taken the source over.
  StreamWorkerRig() { worker.emplace(std::make_unique<ScriptedSource>(script), state); }

  // Waits for the next event; a safety limit, not a timing check.
  std::optional<ListenerEvent> next_event() {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < limit) {
      if (auto event = worker->try_event()) return event;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  // Reaching the limit does not fail the test by itself; the caller's own checks then find the
  // missing event.
  void wait_taken() {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (script->waiting() > 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
    // One pass more, so the connection taken last has been settled.
    std::this_thread::sleep_for(250ms);
  }
};

TEST(ConnectionFilter, LetsThroughTheAdaptersOfItsKindAndUnknown) {
  // The Any case below takes this array as a range of seven, so a new adapter has to be added here
  // and to that count.
  const Adapter all[] = {Adapter::Unknown, Adapter::WiFi, Adapter::P2PWiFi, Adapter::Ethernet, Adapter::USB, Adapter::Thunderbolt, Adapter::P2PUSB};
  struct Case {
    Filter filter;
    std::vector<Adapter> allowed;
  };
  // The peer-to-peer kinds pass under Any alone: WifiOnly refuses P2PWiFi and USBOnly refuses
  // P2PUSB.
  const Case cases[] = {
      {Filter::Any, {all, all + 7}},
      {Filter::WifiOnly, {Adapter::Unknown, Adapter::WiFi}},
      {Filter::EthernetOnly, {Adapter::Unknown, Adapter::Ethernet}},
      {Filter::ThunderboltOnly, {Adapter::Unknown, Adapter::Thunderbolt}},
      {Filter::USBOnly, {Adapter::Unknown, Adapter::USB}},
  };
  for (const auto& c : cases) {
    for (Adapter a : all) {
      // Refusals are checked as well as passes: five filters times seven adapters give 35 pairs.
      const bool expected = std::find(c.allowed.begin(), c.allowed.end(), a) != c.allowed.end();
      EXPECT_EQ(filter_allows(c.filter, a), expected)
          << sorvik_runtime::store::connectivity::name(c.filter) << " / " << tessa_sysinfo::network::to_string(a);
    }
  }
}

TEST(StreamListenerWorker, HandsOverWhatTheStoredFilterAllowsAndDropsTheRest) {
  struct Case {
    Filter filter;
    Adapter adapter;
    bool handed_over;
  };
  const Case cases[] = {
      {Filter::WifiOnly, Adapter::P2PWiFi, false}, {Filter::WifiOnly, Adapter::WiFi, true},   {Filter::USBOnly, Adapter::P2PUSB, false},
      {Filter::USBOnly, Adapter::Unknown, true},   {Filter::EthernetOnly, Adapter::WiFi, false}, {Filter::Any, Adapter::P2PUSB, true},
  };
  // Declared before the rig, so it outlives the worker and its thread's last lines.
  LogCapture log;
  StreamWorkerRig rig;
  // Raised before each arrival, giving 40001 to 40006, so a warning can be matched to exactly one
  // case.
  std::uint16_t port = 40000;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << sorvik_runtime::store::connectivity::name(c.filter) << " / " << tessa_sysinfo::network::to_string(c.adapter));
    // The filter is read on every pass, so a change applies to the next connection taken.
    rig.state->connectivity.set_allowed_data_link_type(c.filter);
    // Lets a pass that already read the previous filter finish before the connection arrives.
    std::this_thread::sleep_for(150ms);
    rig.script->arrive(++port, c.adapter);
    rig.wait_taken();
    // One try is enough, because the wait above has given the worker time to queue or drop the
    // connection.
    auto event = rig.worker->try_event();
    EXPECT_EQ(event.has_value(), c.handed_over);
    if (!c.handed_over) {
      EXPECT_EQ(log.count_starting(kStreamWorkerTarget, fmt::format("WARN Socket(127.0.0.1:{}) isn't allowed by filter: socket is {} but we allow: {}", port,
                                                        tessa_sysinfo::network::to_string(c.adapter),
                                                        sorvik_runtime::store::connectivity::name(c.filter))),
                1u);
    }
    // Releases a connection that was handed over. For a refused one there is nothing to reset, so
    // the zero below means the worker dropped it itself.
    event.reset();
    EXPECT_EQ(rig.script->liveness->alive.load(), 0);
  }
  // Dropped connections were never handed over, so nothing is left queued.
  EXPECT_FALSE(rig.worker->try_event().has_value());
}

TEST(StreamListenerWorker, AcceptedPeerIsAPendingQuicServerPeerWithItsAddressAndNoName) {
  StreamWorkerRig rig;
  rig.script->arrive(43210, Adapter::Unknown);
  auto event = rig.next_event();
  ASSERT_TRUE(event);
  // Refers into the event, which owns the peer and has to stay alive through the checks.
  const AcceptedPeer& peer = event->new_connection;
  EXPECT_EQ(peer.our_role, session::Role::Server);
  EXPECT_EQ(peer.connectivity_source, ConnectivitySource::ListenerQUIC);
  EXPECT_FALSE(peer.peer_name.has_value());
  ASSERT_TRUE(peer.peer_identifier.has_value());
  EXPECT_EQ(peer.peer_identifier->debug(), "Address(127.0.0.1:43210)");
  ASSERT_TRUE(std::holds_alternative<SocketType::PendingQuic>(peer.socket.value));
  // With no peer name the display name falls back to the bare address, without the Address(...)
  // wrapping of the identifier.
  EXPECT_EQ(peer.display_name(), "127.0.0.1:43210");
  // The event still holds the connection, so it has been neither closed nor duplicated on the way.
  EXPECT_EQ(rig.script->liveness->alive.load(), 1);
}

TEST(StreamListenerWorker, CommandsReachTheServerOneEachAndFailuresAreOnlyLogged) {
  LogCapture log;
  StreamWorkerRig rig;
  rig.worker->set_enabled(true);
  // Repeating the same setting is deliberate: the second request is passed on too, giving two
  // starts and not one.
  rig.worker->set_enabled(true);
  rig.worker->set_enabled(false);
  // The stop was requested last and is recorded before its failure is logged, so once this line
  // appears the whole list can be compared.
  ASSERT_TRUE(log.wait_for(kStreamWorkerTarget, "Failed to stop QUIC listeners: endpoint refused"));
  EXPECT_EQ(rig.script->recorded(), (std::vector<std::string>{"start", "start", "stop"}));
}

TEST(StreamListenerWorker, AcceptErrorsRepeatWhileTheThreadKeepsRunning) {
  LogCapture log;
  StreamWorkerRig rig;
  {
    // The worker is already polling the script, so the error has to be set under the lock.
    std::lock_guard lock(rig.script->mutex);
    rig.script->accept_error = "Listener task no longer running";
  }
  std::this_thread::sleep_for(350ms);
  // Two or more lines show that the thread tried again after the first failure.
  EXPECT_GE(log.count_starting(kStreamWorkerTarget, "ERROR Error trying to accept: Listener task no longer running"), 2u);
  rig.worker->set_enabled(true);
  ASSERT_TRUE(log.wait_for(kStreamWorkerTarget, "Error trying to accept"));
  std::this_thread::sleep_for(150ms);
  // The start got through while accepting kept failing, so errors do not hold up commands.
  EXPECT_EQ(rig.script->recorded(), std::vector<std::string>{"start"});
}

TEST(StreamListenerWorker, EmptyQueueGivesNothingSilentlyAndAnEndedThreadSaysSoAfterTheQueuedEvents) {
  LogCapture log;
  StreamWorkerRig rig;
  EXPECT_FALSE(rig.worker->try_event().has_value());
  EXPECT_EQ(log.count_starting(kStreamWorkerTarget, "ERROR"), 0u);
  rig.script->arrive(42001, Adapter::Unknown);
  rig.script->arrive(42002, Adapter::Unknown);
  {
    std::lock_guard lock(rig.script->mutex);
    // Whether the worker has taken the two arrivals yet makes no difference: the source throws
    // only once none are left, so both are given out first.
    rig.script->fail_hard = true;
  }
  rig.wait_taken();
  EXPECT_TRUE(rig.worker->try_event().has_value());
  EXPECT_TRUE(rig.worker->try_event().has_value());
  // Events queued before the thread ended are delivered without an error; the closed queue is
  // reported only once it is empty.
  EXPECT_EQ(log.count_starting(kStreamWorkerTarget, "ERROR"), 0u);
  EXPECT_FALSE(rig.worker->try_event().has_value());
  EXPECT_FALSE(rig.worker->try_event().has_value());
  // Two tries on the empty queue give two lines, so the message is repeated on each call and not
  // just on the first.
  EXPECT_EQ(log.count_starting(kStreamWorkerTarget, "ERROR Error trying to receive tcp listener event: Disconnected"), 2u);
  // The command has no thread to receive it; the call still returns and leaves a log line.
  rig.worker->set_enabled(true);
  EXPECT_EQ(log.count_starting(kStreamWorkerTarget, "ERROR Error setting enable on StreamListenerWorker, thread is likely gone"), 1u);
}

TEST(StreamListenerWorker, MovedFromHuskDropsWithoutTouchingTheThread) {
  LogCapture log;
  // Held by pointer so that the moved-from object can be destroyed while the new owner is still in
  // use.
  auto worker = std::make_unique<StreamListenerWorker>(std::make_unique<ScriptedSource>(std::make_shared<Script>()), temporary_state());
  StreamListenerWorker moved(std::move(*worker));
  worker.reset();
  // Empty without a Disconnected error, which shows that the thread is still running for the new
  // owner.
  EXPECT_FALSE(moved.try_event().has_value());
  EXPECT_EQ(log.count_starting(kStreamWorkerTarget, "ERROR"), 0u);
}

TEST(StreamListenerWorker, DropReturnsWhileTheThreadWaitsOnAFullQueue) {
  LogCapture log;
  StreamWorkerRig rig;
  // With a capacity of ten this makes thirteen arrivals, ports 41000 to 41012, so the queue fills
  // with some to spare. The eleventh has port 41010, the one awaited in the log below.
  for (std::uint16_t i = 0; i < StreamListenerWorker::kEventCapacity + 3; ++i) rig.script->arrive(static_cast<std::uint16_t>(41000 + i), Adapter::Unknown);
  // The owner takes nothing: ten events fill the queue and the eleventh waits to be handed over.
  ASSERT_TRUE(log.wait_for(kStreamWorkerTarget, "New incoming client connection.  Informing listener coordinator: AcceptedPeer { socket: PendingQuic(127.0.0.1:41010)"));
  // Commands still get through while the thread waits.
  rig.worker->set_enabled(true);
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (rig.script->recorded().empty() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
  // Checked before the drop and with no event taken, so the command was carried out while the
  // queue was still full.
  EXPECT_EQ(rig.script->recorded(), std::vector<std::string>{"start"});
  // The thread is still waiting for room at this point, so the drop has to end that wait, or this
  // line would hang.
  rig.worker.reset();
  // The one waiting to be handed over and the queued ten are all released.
  EXPECT_EQ(rig.script->liveness->alive.load(), 0);
  // Read directly after the drop with no further wait, so the drop must have waited for the thread
  // to end.
  EXPECT_EQ(log.count_starting(kStreamWorkerTarget, "INFO Exiting thread: \"Stream Listener Worker\""), 1u);
}

TEST(StreamListenerWorker, ThreadLogsItsStartAndEndUnderItsName) {
  LogCapture log;
  {
    StreamWorkerRig rig;
    // Makes sure the thread is running before the scope drops the worker.
    ASSERT_TRUE(log.wait_for(kStreamWorkerTarget, "Starting thread"));
  }
  // The inner scope has ended the thread, so the list is complete. It is compared whole: an idle
  // worker logs nothing between its start and its end.
  EXPECT_EQ(log.lines_of_thread(kStreamWorkerTarget, "Stream Listener Worker"),
            (std::vector<std::string>{"INFO Starting thread: \"Stream Listener Worker\"", "INFO Exiting thread: \"Stream Listener Worker\""}));
}

}  // namespace
}  // namespace sorvik_net::listener
