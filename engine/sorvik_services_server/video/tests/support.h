// Test doubles of the video service: a recording controller behind a poisonable lock, a clock the
// test moves, settings whose observers the test fills or closes, and the session's senders with
// their receiving ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sorvik_net/protocol/network_message.h"
#include "sorvik_services_server/video/encoder_service.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/sync/mutex.h"

namespace video_test {

namespace ch = sorvik_utils::channel;
namespace v = sorvik_services_server::video;
using sorvik_net::protocol::NetworkMessage;
using sorvik_services_shared::SocketSendEvent;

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

inline NetworkMessage video_message(std::uint8_t type, std::string_view json) {
  return NetworkMessage::make(sorvik_services_shared::Channel::Video, type,
                              sorvik_net::protocol::Bytes(json.begin(), json.end()));
}

inline std::string payload_text(const NetworkMessage& m) {
  const auto p = m.message_payload_slice();
  return std::string(reinterpret_cast<const char*>(p.data()), p.size());
}

// Threads of this process whose system name (15 bytes) starts with `prefix`.
inline std::size_t threads_named(std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with(prefix)) ++n;
  }
  return n;
}

}  // namespace video_test
