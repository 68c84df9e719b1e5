// The start and stop order of a session's services: list order, the router last, a failed start
// left out, and stopping after the router closed the service channels.
#include <gtest/gtest.h>

#include <mutex>

#include "sorvik_services/shared/service.h"
#include "sorvik_services/shared/session_services.h"
#include "support/log_capture.h"

namespace sorvik_services_shared {
namespace {

using sorvik_net::router::MessageBatch;
namespace ch = sorvik_utils::channel;
constexpr std::string_view kTarget = "sorvik_services_shared::session_services";

// One journal is shared by all the services of a test, so the order of its lines is the order of
// calls across services, not just within one.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
};

// The running half of a recorded service; it writes into the journal of the configured half that
// started it.
class RecordingRunning final : public DynamicOnceService {
 public:
  RecordingRunning(std::string name, std::shared_ptr<Journal> journal) : name_(std::move(name)), journal_(journal) {}
  void update_network_quality(NetworkQualityLock) override { journal_->add(name_ + ": quality"); }
  std::expected<void, ServiceError> stop() && override {
    journal_->add(name_ + ": stop");
    // The name doubles as a switch for failure. The call is recorded first, so the journal shows
    // the attempt even when stop returns an error.
    if (name_ == "bad-stop") return std::unexpected(ServiceError{"refused"});
    return {};
  }

 private:
  std::string name_;
  std::shared_ptr<Journal> journal_;
};

// One configured service of any kind that writes each call into the journal.
template <typename Base>
class Recording final : public Base {
 public:
  // Makes both a datagram and a stream channel, whichever kind of service is being recorded.
  // Keeping the receivers as members keeps the channels open for as long as the object lives.
  Recording(std::string name, std::shared_ptr<Journal> journal, bool fail_start)
      : name_(std::move(name)), journal_(std::move(journal)), fail_start_(fail_start) {
    std::tie(dgram_tx_, dgram_rx_) = ch::bounded<DatagramEvent>(kServiceChannelCapacity);
    std::tie(stream_tx_, stream_rx_) = ch::bounded<SocketSendEvent>(kServiceChannelCapacity);
  }
  void will_start(const SessionReadyState&) override { journal_->add(name_ + ": will_start"); }
  std::expected<std::unique_ptr<DynamicOnceService>, ServiceError> start(SessionSenders) && override {
    journal_->add(name_ + ": start");
    // The start line is already in the journal at this point, so a failed start can be told apart
    // from one that was never tried.
    if (fail_start_) return std::unexpected(ServiceError{"no thread"});
    return std::make_unique<RecordingRunning>(name_, journal_);
  }
  Channel channel() const { return Channel::Event; }
  std::span<const Channel> channels() const {
    // Static because the returned span does not own its elements; a local array would be gone once
    // the call returned.
    static const std::array<Channel, 2> both{Channel::StateSync, Channel::AppSpecificStateSync};
    return both;
  }
  std::size_t channel_capacity() const { return kServiceChannelCapacity; }
  void setup_dgram(Router& router) {
    journal_->add(name_ + ": setup_dgram");
    router.register_dgram_sender(channel(), dgram_tx_);
  }
  void setup_stream(Router& router) {
    journal_->add(name_ + ": setup_stream");
    // Both channels get copies of one sender, so their messages arrive in a single queue.
    for (auto c : channels()) router.register_stream_sender(c, stream_tx_);
  }

  std::string name_;
  std::shared_ptr<Journal> journal_;
  bool fail_start_;
  ch::Sender<DatagramEvent> dgram_tx_;
  ch::Receiver<DatagramEvent> dgram_rx_;
  ch::Sender<SocketSendEvent> stream_tx_;
  ch::Receiver<SocketSendEvent> stream_rx_;
};

// Gives the recorder the datagram-only interface by forwarding each call to it. Overriding the
// setup step as well is what puts registration with the router into the journal.
class DgramOnly final : public DgramOnlyConfiguredService {
 public:
  DgramOnly(std::string name, std::shared_ptr<Journal> j, bool fail) : r_(std::move(name), std::move(j), fail) {}
  void will_start(const SessionReadyState& s) override { r_.will_start(s); }
  std::expected<std::unique_ptr<DynamicOnceService>, ServiceError> start(SessionSenders s) && override {
    // The recorder's start can be called only on an rvalue, so the member has to be moved
    // explicitly even though this method is itself rvalue-qualified.
    return std::move(r_).start(std::move(s));
  }
  Channel channel() const override { return r_.channel(); }
  std::size_t channel_capacity() const override { return r_.channel_capacity(); }
  ch::Sender<DatagramEvent> new_sender() const override { return r_.dgram_tx_; }
  void setup_dgram(Router& router) override { r_.setup_dgram(router); }
  Recording<DynamicConfiguredService> r_;
};

// The stream counterpart of the wrapper above: it forwards a list of channels instead of one and
// hands out the stream sender.
class StreamOnly final : public StreamOnlyConfiguredService {
 public:
  StreamOnly(std::string name, std::shared_ptr<Journal> j, bool fail) : r_(std::move(name), std::move(j), fail) {}
  void will_start(const SessionReadyState& s) override { r_.will_start(s); }
  std::expected<std::unique_ptr<DynamicOnceService>, ServiceError> start(SessionSenders s) && override {
    return std::move(r_).start(std::move(s));
  }
  std::span<const Channel> channels() const override { return r_.channels(); }
  std::size_t channel_capacity() const override { return r_.channel_capacity(); }
  ch::Sender<SocketSendEvent> new_sender() const override { return r_.stream_tx_; }
  void setup_stream(Router& router) override { r_.setup_stream(router); }
  Recording<DynamicConfiguredService> r_;
};

// Builds either wrapper and records the build itself, so the tests can see when each service is
// made. The method is const but can still write, since the journal is reached through a pointer.
template <typename Configured>
struct RecordingBuilder {
  std::string name;
  std::shared_ptr<Journal> journal;
  bool fail_start = false;
  Configured build() const {
    journal->add(name + ": build");
    return Configured(name, journal, fail_start);
  }
};

// Holds the channel ends that a router and its services need, without any socket behind them. The
// members keep the far ends alive, so the router's inputs and the disconnect channel do not close
// during a test.
struct Session {
  Session() {
    auto [s_tx, s_rx] = ch::bounded<MessageBatch>(0);
    auto [d_tx, d_rx] = ch::bounded<MessageBatch>(0);
    stream_in = s_tx;
    session_in = d_tx;
    // The third, optional receiver is left out.
    receivers = {s_rx, d_rx, std::nullopt};
    // Unbounded, so a service that sends is not blocked by the lack of a reader.
    auto [st_tx, st_rx] = ch::unbounded<SocketSendEvent>();
    auto [se_tx, se_rx] = ch::unbounded<SocketSendEvent>();
    auto [dc_tx, dc_rx] = ch::bounded<std::monostate>(1);
    senders = {st_tx, se_tx, dc_rx};
    stream_out = st_rx;
    disconnect = dc_tx;
  }
  ch::Sender<MessageBatch> stream_in, session_in;
  sorvik_net::session::SessionReceivers receivers;
  SessionSenders senders;
  ch::Receiver<SocketSendEvent> stream_out;
  ch::Sender<std::monostate> disconnect;
};

TEST(SessionServices, StartInListOrderWithTheRouterLastAndLeaveOutAFailedStart) {
  // Created before anything is started, so the lines logged during the start are captured too.
  sorvik_net::test::LogCapture logs;
  auto journal = std::make_shared<Journal>();
  ServiceBuilders builders;
  // Registered stream-first: the datagram-only list still starts first.
  builders.add_stream_only_service(RecordingBuilder<StreamOnly>{"sync", journal});
  builders.add_dgram_only_service(RecordingBuilder<DgramOnly>{"input", journal});
  // Put straight into the list with its own name and the failure flag set. "Broken" is the name in
  // the log line, while "broken" is the one in the journal.
  builders.lists().dgram_only.push_back(
      {"Broken", std::make_unique<BoxedBuilder<DgramOnlyConfiguredService, RecordingBuilder<DgramOnly>>>(
                     RecordingBuilder<DgramOnly>{"broken", journal, true})});
  auto lists = builders.take();
  // The lists can be taken only once; a second call throws.
  EXPECT_THROW((void)builders.take(), std::logic_error);

  Session s;
  Router router(s.receivers);
  auto [ready, service_events] = SessionReadyState::make(sorvik_net::connectivity::NetworkQuality::default_network_quality_lock(
      sorvik_net::connectivity::ResolvedAdapterType::WiFi));
  auto running = session_services::start_services(lists, router, ready, s.senders);
  // One service failing to start does not keep the router from starting.
  EXPECT_TRUE(router.is_started());

  // Each service goes through all four steps before the next one is built, and its sender is
  // registered with the router before it starts. The broken service gets as far as start, and the
  // one after it still runs.
  const std::vector<std::string> expected_start = {
      "input: build",  "input: setup_dgram",  "input: will_start",  "input: start",
      "broken: build", "broken: setup_dgram", "broken: will_start", "broken: start",
      "sync: build",   "sync: setup_stream",  "sync: will_start",   "sync: start",
  };
  EXPECT_EQ(journal->lines, expected_start);
  // Three services were built, but only the two that started are returned, in start order.
  ASSERT_EQ(running.size(), 2u);
  EXPECT_EQ(running[0].name, "Input");
  EXPECT_EQ(running[1].name, "StateSync");
  EXPECT_EQ(logs.lines(kTarget), std::vector<std::string>{"ERROR Broken service failed to start: no thread"});

  // Cleared so that the next comparison covers just the calls made on the running services.
  journal->lines.clear();
  session_services::update_network_quality(running, ready.network_quality);
  session_services::stop_services(std::move(router), std::move(running));
  // The broken service gets neither call, and the others are stopped in the order in which they
  // were started.
  EXPECT_EQ(journal->lines,
            (std::vector<std::string>{"input: quality", "sync: quality", "input: stop", "sync: stop"}));
  const auto lines = logs.lines(kTarget);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "INFO Stopping router.");
  EXPECT_EQ(lines[2], "INFO Server state stopping services...");
  EXPECT_EQ(lines.back(), "INFO Services shutdown");
}

TEST(SessionServices, AStopErrorIsLoggedAndTheOthersStillStop) {
  sorvik_net::test::LogCapture logs;
  auto journal = std::make_shared<Journal>();
  ServiceBuilders builders;
  // The failing service is the datagram one, which stops first, so the stop of "sync" proves that
  // the error did not end the loop.
  builders.add_dgram_only_service(RecordingBuilder<DgramOnly>{"bad-stop", journal});
  builders.add_stream_only_service(RecordingBuilder<StreamOnly>{"sync", journal});
  auto lists = builders.take();
  Session s;
  Router router(s.receivers);
  // No network quality is needed, as this test never sends a quality update.
  auto [ready, service_events] = SessionReadyState::make(nullptr);
  auto running = session_services::start_services(lists, router, ready, s.senders);
  journal->lines.clear();
  session_services::stop_services(std::move(router), std::move(running));
  EXPECT_EQ(journal->lines, (std::vector<std::string>{"bad-stop: stop", "sync: stop"}));
  // Matches by prefix, so text after the reason would not break the check, but the line must
  // appear exactly once.
  EXPECT_EQ(logs.count_starting(kTarget, "ERROR failed to stop service: refused"), 1u);
}

TEST(SessionReadyState, MadeWithItsCapacitiesAndAFalseFlag) {
  auto [ready, service_events] = SessionReadyState::make(nullptr);
  EXPECT_EQ(ready.service_events.capacity(), std::optional<std::size_t>(10));
  EXPECT_EQ(ready.input_events_tx.capacity(), std::optional<std::size_t>(1024));
  EXPECT_FALSE(ready.flag->load());
  // The object holds both ends of the input channel, so the event sent here can be read back from
  // it. The send does not wait for a reader, because the queue has room.
  ASSERT_TRUE(ready.input_events_tx.send(event::Event(7, event::EventType::PenDownType)));
  // The identifier shows that the very event sent above came out.
  EXPECT_EQ(ready.input_events_rx.try_recv()->identifier(), 7u);
}

}  // namespace
}  // namespace sorvik_services_shared
