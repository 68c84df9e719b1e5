// The throttle thread's pacing, on a manual clock whose sleeps advance it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "sorvik_net/throttle.h"
#include "support/log_capture.h"

namespace sorvik_net {
namespace {

using namespace std::chrono_literals;
using protocol::Channel;
using runtime::SocketSendEvent;
using throttle::Throttle;
namespace ch = sorvik_utils::channel;

// Each sleep advances the clock by its length and records it with the number of events forwarded
// by then; on_sleep runs inside the n-th sleep (counted from 1).
class ManualClock {
 public:
  struct Sleep {
    std::chrono::milliseconds duration;
    std::size_t forwarded;
    friend bool operator==(const Sleep&, const Sleep&) = default;
  };

  explicit ManualClock(ch::Receiver<SocketSendEvent> forwarded = {}) : forwarded_(std::move(forwarded)) {}

  throttle::ThrottleClock clock() {
    return {[this] {
              std::lock_guard lock(mutex_);
              ++now_calls_;
              changed_.notify_all();
              return now_;
            },
            [this](std::chrono::milliseconds d) {
              std::function<void()> hook;
              {
                std::lock_guard lock(mutex_);
                now_ += d;
                sleeps_.push_back({d, forwarded_.len()});
                if (sleeps_.size() == hook_at_) hook = hook_;
              }
              if (hook) hook();
            }};
  }
  // Advances once the thread has read the clock `reads` times, so the time passes while it waits
  // for its next event.
  void advance_after_read(std::size_t reads, std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return now_calls_ >= reads; });
    now_ += d;
  }
  void on_sleep(std::size_t n, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_at_ = n;
    hook_ = std::move(hook);
  }
  std::vector<Sleep> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t now_calls_ = 0;
  std::chrono::steady_clock::time_point now_{};
  std::vector<Sleep> sleeps_;
  std::size_t hook_at_ = 0;
  std::function<void()> hook_;
  ch::Receiver<SocketSendEvent> forwarded_;
};

SocketSendEvent service(std::size_t payload) {
  return SocketSendEvent::service(protocol::ServiceMessage::make(1, Channel::Event, 1, protocol::Bytes(payload)));
}
SocketSendEvent plain() { return SocketSendEvent::message(protocol::NetworkMessage::make(Channel::Event, 2, {})); }
SocketSendEvent pulse() {
  return SocketSendEvent::pulse(protocol::ServiceMessage::make(0, Channel::Root, 7, protocol::Bytes(46)));
}

std::string kinds(const ch::Receiver<SocketSendEvent>& rx) {
  static const char* names[] = {"Message", "Service", "Pulse", "Stop"};
  std::string out;
  while (auto e = rx.try_recv()) out += std::string(out.empty() ? "" : " ") + names[e->value.index()];
  return out;
}

TEST(ThrottleThread, PacingExamples) {
  using S = ManualClock::Sleep;
  struct Step {
    std::chrono::milliseconds idle;  // clock advance before the event
    std::function<SocketSendEvent()> event;
  };
  struct Case {
    const char* name;
    std::function<Throttle()> throttle;
    std::vector<Step> steps;
    std::vector<S> sleeps;
    std::string forwarded;
  };
  const auto bytes1000 = [] { return Throttle::bytes(1000); };
  std::vector<Step> after_silence = {{10s, [] { return service(996); }}};
  for (int i = 0; i < 11; ++i) after_silence.push_back({0ms, [] { return service(996); }});
  std::string twelve_services = "Service";
  for (int i = 0; i < 11; ++i) twelve_services += " Service";
  const std::vector<Case> cases = {
      {"1,000 B/s: a 996-byte payload passes at once, then a 1,000 ms sleep", bytes1000,
       {{0ms, [] { return service(996); }}, {0ms, pulse}},
       {S{1000ms, 1}},
       "Service Pulse"},
      {"other events count 0 bytes and pass in order", bytes1000,
       {{0ms, plain}, {0ms, [] { return service(996); }}, {0ms, plain}, {0ms, pulse}, {0ms, SocketSendEvent::stop}},
       {S{1000ms, 2}},
       "Message Service Message Pulse Stop"},
      {"idle time is credited one iteration late", bytes1000, after_silence, {S{1000ms, 1}, S{1000ms, 12}},
       twelve_services},
      {"3 messages/s: 333 ms sleeps, and 333 ms credits nothing", [] { return Throttle::events(3); },
       {{0ms, pulse}, {0ms, pulse}},
       {S{333ms, 1}, S{666ms, 2}},
       "Pulse Pulse"},
      {"rate 0: each sleep lasts at most 1 s", [] { return Throttle::bytes(0); },
       {{0ms, [] { return service(100); }}, {0ms, [] { return service(100); }}, {0ms, [] { return service(100); }}},
       {S{1000ms, 1}, S{1000ms, 2}, S{1000ms, 3}},
       "Service Service Service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = ch::unbounded<SocketSendEvent>();
    ManualClock clock(rx);
    throttle::ThrottleSender sender(c.throttle(), tx, clock.clock());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      clock.advance_after_read(i + 1, c.steps[i].idle);
      ASSERT_TRUE(sender.send(c.steps[i].event()));
    }
    ASSERT_TRUE(sender.stop());
    EXPECT_FALSE(sender.stop());  // the thread has ended
    EXPECT_EQ(clock.sleeps(), c.sleeps);
    EXPECT_EQ(kinds(rx), c.forwarded);
  }
}

// At rate 0 the rate is read again at the next event: a metered value that rises takes over.
TEST(ThrottleThread, ZeroMeteredRateIsReadAgain) {
  auto shared = std::make_shared<sorvik_utils::sync::RwLocked<double>>(0.0);
  auto [tx, rx] = ch::unbounded<SocketSendEvent>();
  ManualClock clock(rx);
  clock.on_sleep(1, [&] { *shared->write() = 2000.0; });
  throttle::ThrottleSender sender(Throttle::metered(throttle::MeteredThrottle(shared)), tx, clock.clock());
  ASSERT_TRUE(sender.send(service(996)));
  ASSERT_TRUE(sender.send(service(996)));  // 1 s at 2,000 B/s covers both
  ASSERT_TRUE(sender.stop());
  EXPECT_EQ(clock.sleeps(), (std::vector<ManualClock::Sleep>{{1000ms, 1}}));
  EXPECT_EQ(rx.len(), 2u);
}

TEST(ThrottleThread, EndingsAndTheirLogs) {
  constexpr std::string_view kTarget = "sorvik_net::throttle";
  struct Case {
    const char* name;
    int ending;  // 0 stop, 1 handle dropped, 2 transport closed
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"stop", 0, {"INFO Throttle thread started", "INFO Shutting down throttle thread", "INFO Exiting throttle thread"}},
      {"handle dropped", 1,
       {"INFO Throttle thread started", "ERROR Error receiving unit: receiving on an empty and disconnected channel",
        "INFO Exiting throttle thread"}},
      {"transport closed", 2,
       {"INFO Throttle thread started",
        "ERROR Error sending to network: sending on a disconnected channel, throttle shutting down",
        "INFO Exiting throttle thread"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture logs(sorvik_utils::log::Level::Info);
    auto [tx, rx] = ch::unbounded<SocketSendEvent>();
    ManualClock clock;
    std::optional<throttle::ThrottleSender> sender(std::in_place, Throttle::events(1000), tx, clock.clock());
    tx = {};
    if (c.ending == 0) {
      ASSERT_TRUE(sender->stop());
    }
    if (c.ending == 1) sender.reset();
    if (c.ending == 2) {
      rx = {};
      ASSERT_TRUE(sender->send(pulse()));
    }
    ASSERT_TRUE(logs.wait_for(kTarget, "Exiting throttle thread"));
    EXPECT_EQ(logs.lines(kTarget), c.lines);
  }
}

}  // namespace
}  // namespace sorvik_net
