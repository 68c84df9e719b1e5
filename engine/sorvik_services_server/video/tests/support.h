// Test doubles of the video service: a recording controller behind a poisonable lock, a clock the
// test moves, settings whose observers the test fills or closes, and the session's senders with
// their receiving ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <variant>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_net/protocol/network_message.h"
#include "sorvik_services_server/video/encoder_service.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/sync/mutex.h"
#include "tests/support/process_threads.h"

namespace video_test {

namespace ch = sorvik_utils::channel;
namespace v = sorvik_services_server::video;
using sorvik_net::protocol::NetworkMessage;
using sorvik_services_shared::SocketSendEvent;

// The log target the video service writes its lines under.
inline constexpr std::string_view kVideoTarget = "sorvik_services_server::video";
// A client's init message for a 1024 × 768 display at scale 2.
inline constexpr std::string_view kInit1024 = R"({"size":{"width":1024,"height":768},"scale":2,"color_gamut":"P3"})";

// The default link quality of a WiFi adapter.
inline sorvik_net::connectivity::NetworkQualityLock quality() {
  return sorvik_net::connectivity::NetworkQuality::default_network_quality_lock(
      sorvik_net::connectivity::ResolvedAdapterType::WiFi);
}

inline std::string debug_of(const v::SharedServiceState& s) { return (*s->lock())->debug(); }

// What the controller was told, and what it answers.
struct ControllerRecord {
  std::vector<v::ClientInfo> client_infos;
  std::vector<std::uint32_t> monitor_updates;
  std::vector<bool> retina_modes;
  std::set<std::uint32_t> unknown_monitors;
  std::uint32_t monitor = 1;
  v::HostRect selection{{0, 0}, {1920, 1080}};
  // The target size the controller computes for a client: its own size at scale 2 unless fixed.
  std::optional<v::TargetSize> fixed_target;
  v::TargetSize target{{1024, 768}, 1};
  sorvik_utils::display::DisplaySize capture{1366, 768};
};

class RecordingController final : public v::RegionController {
 public:
  explicit RecordingController(ControllerRecord& r) : r_(r) {}
  void update_client_info(const v::ClientInfo& info) override {
    r_.client_infos.push_back(info);
    r_.target = r_.fixed_target ? *r_.fixed_target : v::TargetSize{{info.size.width, info.size.height}, info.scale};
  }
  v::HostRect selection() const override { return r_.selection; }
  std::uint32_t monitor_id() const override { return r_.monitor; }
  v::TargetSize target_size() const override { return r_.target; }
  sorvik_utils::display::DisplaySize capture_size() const override { return r_.capture; }
  std::expected<void, v::ControllerError> update_monitor_id(std::uint32_t id) override {
    r_.monitor_updates.push_back(id);
    if (r_.unknown_monitors.count(id)) return std::unexpected(v::ControllerError{"monitor not found"});
    r_.monitor = id;
    return {};
  }
  void set_retina_mode(bool on) override { r_.retina_modes.push_back(on); }

 private:
  ControllerRecord& r_;
};

class FakeController final : public v::ControllerLock {
 public:
  std::expected<void, v::PoisonError> with(const std::function<void(v::RegionController&)>& f) const override {
    auto guard = lock_.lock();
    if (!guard) return std::unexpected(guard.error());
    RecordingController c(**guard);
    f(c);
    return {};
  }
  // A copy of the record, taken under the lock.
  ControllerRecord record() const {
    auto guard = lock_.lock();
    return guard ? **guard : ControllerRecord{};
  }
  template <typename F>
  void edit(F&& f) {
    auto guard = lock_.lock();
    f(**guard);
  }
  // A holder fails inside the lock.
  void poison() {
    try {
      auto guard = lock_.lock();
      throw std::runtime_error("controller holder failed");
    } catch (const std::runtime_error&) {
    }
  }

 private:
  mutable sorvik_utils::sync::Mutex<ControllerRecord> lock_;
};

class ManualClock final : public v::MonotonicClock {
 public:
  v::Instant now() const override { return v::Instant(std::chrono::nanoseconds(ns_.load())); }
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  std::atomic<std::int64_t> ns_{1'000'000'000};
};

// Answers each call with the next scripted instant (the last one again once the script runs out)
// and counts the calls: the main thread asks once per pass while handshaking, so the count tells a
// test how many passes have looked at the state, whatever the timing.
class ScriptedClock final : public v::MonotonicClock {
 public:
  explicit ScriptedClock(std::vector<v::Instant> script) : script_(std::move(script)) {}
  v::Instant now() const override {
    std::lock_guard lock(mutex_);
    const auto i = std::min(calls_, script_.size() - 1);
    ++calls_;
    return script_[i];
  }
  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<v::Instant> script_;
  mutable std::size_t calls_ = 0;
};

// Polls until `done` holds; a safety limit of 20 s, not a timing check.
template <typename F>
bool wait_until(F&& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class FakeSettings final : public v::VideoSettings {
 public:
  FakeSettings() {
    std::tie(screen_tx, screen_rx) = ch::unbounded<sorvik_runtime_core::observe::SharedEvent>();
    std::tie(retina_tx, retina_rx) = ch::unbounded<sorvik_runtime_core::observe::SharedEvent>();
  }
  std::int32_t selected_screen_index() const override { return screen_index.load(); }
  bool use_retina_resolution() const override { return retina.load(); }
  v::Observer observe_selected_screen_index() const override { return v::Observer(screen_rx); }
  v::Observer observe_use_retina_resolution() const override {
    ++retina_observers;  // the last step of the main thread's start-up
    return v::Observer(retina_rx);
  }

  void write_screen_index(std::int32_t value) {
    screen_index = value;
    (void)screen_tx.send(std::make_shared<const sorvik_runtime_core::observe::Event>(
        sorvik_runtime_core::observe::Event{"screen.selected_screen_index", std::to_string(value)}));
  }
  void write_retina(bool value) {
    retina = value;
    (void)retina_tx.send(std::make_shared<const sorvik_runtime_core::observe::Event>(
        sorvik_runtime_core::observe::Event{"video.use_retina_resolution", value ? "true" : "false"}));
  }
  // The store side of an observer goes away: its queue closes for good.
  void close_screen_observer() {
    screen_tx = {};
    screen_rx = {};
  }

  std::atomic<std::int32_t> screen_index{0};
  std::atomic<bool> retina{true};
  mutable std::atomic<int> retina_observers{0};
  ch::Sender<sorvik_runtime_core::observe::SharedEvent> screen_tx;
  ch::Receiver<sorvik_runtime_core::observe::SharedEvent> screen_rx;
  ch::Sender<sorvik_runtime_core::observe::SharedEvent> retina_tx;
  ch::Receiver<sorvik_runtime_core::observe::SharedEvent> retina_rx;
};

// The session's senders and the receiving ends a test reads.
struct SessionEnds {
  SessionEnds() {
    auto [st_tx, st_rx] = ch::unbounded<SocketSendEvent>();
    auto [se_tx, se_rx] = ch::unbounded<SocketSendEvent>();
    auto [dc_tx, dc_rx] = ch::bounded<std::monostate>(1);
    senders = {st_tx, se_tx, dc_rx};
    stream_out = st_rx;
    session_out = se_rx;
    disconnect = dc_tx;
  }
  // The messages the service sent toward the client so far.
  std::vector<NetworkMessage> sent() const {
    std::vector<NetworkMessage> out;
    while (auto e = stream_out.try_recv()) {
      if (auto* m = std::get_if<SocketSendEvent::Message>(&e->value)) out.push_back(std::move(m->message));
    }
    return out;
  }
  sorvik_services_shared::SessionSenders senders;
  ch::Receiver<SocketSendEvent> stream_out;
  ch::Receiver<SocketSendEvent> session_out;
  ch::Sender<std::monostate> disconnect;
};

// The capture starter's fake: it records what each start hands over and runs a capture thread that
// owns the encoder until Stop arrives, its command channel closes, or at once when told to end.
class FakeCapture {
 public:
  v::CaptureStarter starter() {
    return [this](v::CaptureStart start, const v::SpawnNamed& spawn) {
      {
        std::lock_guard lock(mutex_);
        encoders_.push_back(start.encoder.to_string());
        modes_.push_back(start.encoder.config().required_codec_config);
        targets_.push_back(start.initial_target);
      }
      ++starts;
      auto held = std::make_shared<v::CaptureStart>(std::move(start));
      return spawn(v::kCapturerThreadName, [held, at_once = end_at_once.load()] {
        if (at_once) return;
        while (auto command = held->commands.recv()) {
          if (std::holds_alternative<v::CapturerCommand::Stop>(command->value)) return;
        }
      });
    };
  }
  std::vector<std::string> encoders() const {
    std::lock_guard lock(mutex_);
    return encoders_;
  }
  std::vector<sorvik_codec::render_proxy::RequiredCodecConfig> modes() const {
    std::lock_guard lock(mutex_);
    return modes_;
  }
  std::vector<sorvik_utils::display::DisplaySize> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

  std::atomic<int> starts{0};
  std::atomic<bool> end_at_once{false};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> encoders_;
  std::vector<sorvik_codec::render_proxy::RequiredCodecConfig> modes_;
  std::vector<sorvik_utils::display::DisplaySize> targets_;
};

// A builder whose threads start through a spawner that counts them by name and refuses those the
// test names (every one with `refuse_spawn`), with a fake controller, clock, settings and tick,
// the fake capture starter and the real meter on a temporary state tree.
struct Built {
  std::shared_ptr<FakeController> controller = std::make_shared<FakeController>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
  std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
  v::StateTree tree = std::make_shared<const sorvik_runtime::store::GlobalState>(
      *sorvik_runtime::store::GlobalState::temporary());
  std::atomic<int> spawns{0};
  std::atomic<bool> refuse_spawn{false};
  ch::Sender<ch::Instant> tick_tx;
  ch::Receiver<ch::Instant> tick_rx;

  Built() { std::tie(tick_tx, tick_rx) = ch::unbounded<ch::Instant>(); }

  void refuse(std::string_view name) {
    std::lock_guard lock(threads_->mutex);
    threads_->refused.insert(std::string(name));
  }
  void allow_all() {
    std::lock_guard lock(threads_->mutex);
    threads_->refused.clear();
  }
  std::size_t spawned(std::string_view name) const {
    std::lock_guard lock(threads_->mutex);
    return static_cast<std::size_t>(std::count(threads_->names.begin(), threads_->names.end(), name));
  }
  // Threads of this builder whose body has not returned yet, of one name or of every name. A test
  // waits on these rather than on the system's list, where a detached thread of an earlier test
  // may linger.
  std::size_t alive(std::string_view name = {}) const {
    std::lock_guard lock(threads_->mutex);
    std::size_t n = 0;
    for (const auto& [thread, count] : threads_->alive) {
      if (name.empty() || thread == name) n += count;
    }
    return n;
  }

  v::EncoderServiceBuilder builder() {
    v::ServiceEnvironment env = v::ServiceEnvironment::system();
    env.clock = clock;
    env.make_tick = [rx = tick_rx] { return rx; };
    env.settings = [s = settings](const v::StateTree&) { return s; };
    env.spawn = [this, threads = threads_](std::string_view name, std::function<void()> body) {
      ++spawns;
      {
        std::lock_guard lock(threads->mutex);
        threads->names.emplace_back(name);
        if (refuse_spawn || threads->refused.count(std::string(name))) {
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        ++threads->alive[std::string(name)];
      }
      // The meter's thread is detached and may outlive this builder: it holds the record itself.
      return sorvik_utils::thread::spawn_named(name, [threads, name = std::string(name), body = std::move(body)] {
        struct Done {
          Threads& threads;
          const std::string& name;
          ~Done() {
            std::lock_guard lock(threads.mutex);
            --threads.alive[name];
          }
        } done{*threads, name};
        body();
      });
    };
    env.pipeline = std::make_shared<const v::PipelineEnvironment>(
        v::PipelineEnvironment{capture->starter(), {}, env.spawn});
    return v::EncoderServiceBuilder{tree, controller, 60.0f, env};
  }

 private:
  struct Threads {
    std::mutex mutex;
    std::set<std::string> refused;
    std::vector<std::string> names;
    std::map<std::string, std::size_t> alive;
  };
  std::shared_ptr<Threads> threads_ = std::make_shared<Threads>();
};

inline NetworkMessage video_message(std::uint8_t type, std::string_view json) {
  return NetworkMessage::make(sorvik_services_shared::Channel::Video, type,
                              sorvik_net::protocol::Bytes(json.begin(), json.end()));
}

inline std::string payload_text(const NetworkMessage& m) {
  const auto p = m.message_payload_slice();
  return std::string(reinterpret_cast<const char*>(p.data()), p.size());
}

}  // namespace video_test
