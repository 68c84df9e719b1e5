#include "flood.h"

#include <fmt/core.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "sorvik_net/router/router.h"
#include "sorvik_services/shared/event/event.h"
#include "sorvik_services/shared/service.h"
#include "sorvik_services/shared/state_sync/service.h"
#include "sorvik_services/shared/video_network.h"
#include "sorvik_utils/json/codec.h"
#include "sorvik_utils/json/writer.h"

namespace tablet_sim {

namespace {

using namespace std::chrono_literals;
namespace ev = sorvik_services_shared::event;
namespace proto = sorvik_net::protocol;
namespace vn = sorvik_services_shared::video_network;
using sorvik_net::router::DatagramEvent;
using sorvik_net::runtime::SocketSendEvent;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kEventDataType = 2;
constexpr std::uint8_t kAckType = 1;
constexpr auto kProbeInterval = 500ms;
constexpr auto kProbeWait = 1s;
constexpr int kProbeTries = 5;
// The flood's own input records are numbered from here, so that the server never takes a probe
// for a late copy of one of them (it looks back 1,024 numbers).
constexpr std::uint32_t kFloodRecordBase = 0x80000000u;
constexpr std::size_t kMaxPayload = 1200;  // a datagram's room, with its headers
constexpr auto kTick = 10ms;

std::atomic<bool> g_interrupted{false};
void on_signal(int) { g_interrupted = true; }

bool parse_count(std::string_view text, std::uint32_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && out > 0;
}

std::string init_text(float width, float height, float scale) {
  vn::MessageInit init;
  init.size = {width, height};
  init.scale = scale;
  std::string text;
  sorvik_utils::json::Writer writer(text);
  sorvik_utils::json::Codec<vn::MessageInit>::write(writer, init);
  return text;
}

std::string start_text() {
  std::string text;
  sorvik_utils::json::Writer writer(text);
  sorvik_utils::json::Codec<vn::MessageStart>::write(writer, vn::MessageStart{true});
  return text;
}

// Numbered input records as channel 4 carries them: the first number, then the records.
proto::Bytes input_payload(std::uint32_t first, const std::vector<ev::Event>& records) {
  proto::Bytes payload;
  proto::put_u32_le(payload, first);
  for (const auto& record : records) payload.insert(payload.end(), record.bytes().begin(), record.bytes().end());
  return payload;
}

// The acknowledged numbers, read off channel 4 by a thread of its own so that the server's
// answers never back up behind the flood.
class Acknowledgements {
 public:
  explicit Acknowledgements(sorvik_utils::channel::Receiver<DatagramEvent> acks)
      : reader_([this, acks = std::move(acks)](std::stop_token stop) { read(acks, stop); }) {}

  bool has(std::uint32_t number) {
    std::lock_guard guard(lock_);
    return numbers_.contains(number);
  }

 private:
  void read(const sorvik_utils::channel::Receiver<DatagramEvent>& acks, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      auto got = acks.recv_timeout(100ms);
      if (!got) {
        if (got.error() == sorvik_utils::channel::RecvTimeoutError::Disconnected) return;
        continue;
      }
      const auto* m = std::get_if<DatagramEvent::Message>(&got->value);
      if (!m || m->message.header.msg_type != kAckType) continue;
      const auto body = m->message.message_payload_slice();
      if (body.size() < 4) continue;
      const auto number = proto::get_u32_le(body.data());
      if (number >= kFloodRecordBase) continue;
      std::lock_guard guard(lock_);
      numbers_.insert(number);
    }
  }

  std::mutex lock_;
  std::set<std::uint32_t> numbers_;
  std::jthread reader_;
};

// One pointer move every half second on channel 4, each sent again until it is acknowledged.
class Prober {
 public:
  Prober(const sorvik_net::session::RunningSession& session, Acknowledgements& acks)
      : session_(session), acks_(acks), thread_([this](std::stop_token stop) { run(stop); }) {}

  // Stops after the probe under way; what was sent and acknowledged.
  std::pair<std::uint32_t, std::uint32_t> finish() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    return {sent_.load(), acknowledged_.load()};
  }

 private:
  void run(const std::stop_token& stop) {
    for (std::uint32_t number = 1; !stop.stop_requested(); ++number) {
      const auto next = Clock::now() + kProbeInterval;
      ev::Event record(number, ev::EventType::MouseMovedType);
      record.set_location({{0.0f, 0.0f}, static_cast<std::uint8_t>(ev::LocationMapping::Unspecified), {}, 0.0f});
      const auto payload = input_payload(number, {record});
      ++sent_;
      bool acknowledged = false;
      for (int attempt = 0; attempt < kProbeTries && !acknowledged; ++attempt) {
        auto message = proto::ServiceMessage::make(0, proto::Channel::Event, kEventDataType, payload);
        if (!session_.session_sender().send(SocketSendEvent::service(std::move(message)))) return;
        const auto give_up = Clock::now() + kProbeWait;
        while (!(acknowledged = acks_.has(number)) && Clock::now() < give_up) std::this_thread::sleep_for(10ms);
      }
      if (acknowledged) ++acknowledged_;
      std::printf("probe %u %s\n", number, acknowledged ? "acknowledged" : "lost");
      std::fflush(stdout);
      std::this_thread::sleep_until(next);
    }
  }

  const sorvik_net::session::RunningSession& session_;
  Acknowledgements& acks_;
  std::atomic<std::uint32_t> sent_{0}, acknowledged_{0};
  std::jthread thread_;
};

// Sends what `next` makes, `rate` a second at most, for `seconds` or until a signal or a send
// that fails (the session is gone); false for the last.
template <typename Next>
bool send_for(double seconds, std::uint32_t rate, std::uint64_t& sent, Next next) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const std::uint32_t per_tick = std::max<std::uint32_t>(1, rate / 100);
  for (auto tick = Clock::now(); tick < end && !g_interrupted; tick += kTick) {
    for (std::uint32_t i = 0; i < per_tick; ++i) {
      if (!next()) return false;
      ++sent;
    }
    std::this_thread::sleep_until(tick + kTick);
  }
  return true;
}

class Flooder {
 public:
  Flooder(const sorvik_net::session::RunningSession& session, const FloodOptions& options)
      : options_(options), session_(session) {}

  // Init and Start on channel 5's stream, by turns: screens of 0 × 0, ordinary ones and ones
  // past the bounds a server takes.
  bool video() {
    struct Screen {
      float width, height, scale;
    };
    static constexpr Screen kScreens[] = {{0, 0, 1}, {1280, 800, 1}, {100000, 800, 1}, {0, 0, 2},
                                          {800, 600, 0}, {1024, 768, 20}, {0, 0, 1}, {640, 480, 2}, {-5, 400, 1}};
    std::vector<std::string> inits;
    for (const auto& s : kScreens) inits.push_back(init_text(s.width, s.height, s.scale));
    const std::string start = start_text();
    std::size_t n = 0;
    return send_for(options_.seconds, options_.rate, sent_, [&] {
      const bool init = n % 2 == 0;
      const std::string& text = init ? inits[(n / 2) % inits.size()] : start;
      ++n;
      return stream(proto::Channel::Video, static_cast<std::uint8_t>(init ? vn::VideoMessageType::Init : vn::VideoMessageType::Start),
                    proto::Bytes(text.begin(), text.end()));
    });
  }

  // Random channels, types and bytes, by stream and datagram; one in eight a run of channel 4's
  // input records of random kinds and contents. Channels past the table and empty payloads go by
  // datagram only: on the stream they break its framing, and the server rightly ends the session.
  bool random() {
    return send_for(options_.seconds, options_.rate, sent_, [&] {
      if (pick(8) == 0) return datagram(proto::Channel::Event, kEventDataType, random_records());
      const auto type = static_cast<std::uint8_t>(pick(256));
      proto::Bytes payload(pick(kMaxPayload + 1));
      for (auto& b : payload) b = static_cast<std::uint8_t>(pick(256));
      if (pick(10) == 0 || payload.empty()) {
        return datagram(static_cast<proto::Channel>(pick(2) == 0 ? 12 + pick(244) : 1 + pick(11)), type, std::move(payload));
      }
      const auto channel = static_cast<proto::Channel>(1 + pick(11));
      return pick(2) == 0 ? stream(channel, type, std::move(payload)) : datagram(channel, type, std::move(payload));
    });
  }

  std::uint64_t sent() const { return sent_; }

 private:
  std::size_t pick(std::size_t below) { return std::uniform_int_distribution<std::size_t>(0, below - 1)(random_); }

  // Records of any kind with random bytes after their number and kind, keys among them with
  // usages past every table.
  proto::Bytes random_records() {
    std::vector<ev::Event> records;
    const std::size_t count = 1 + pick(20);
    const std::uint32_t first = kFloodRecordBase + records_;
    for (std::size_t i = 0; i < count; ++i) {
      auto& record = records.emplace_back(first + static_cast<std::uint32_t>(i),
                                          static_cast<ev::EventType>(pick(ev::kEventTypeCount + 4)));
      if (pick(2) == 0) {
        record.set_event_type(ev::EventType::KeyType);
        record.set_key({0, static_cast<std::uint16_t>(300 + pick(65000)), static_cast<std::uint32_t>(pick(3))});
      } else {
        record.set_location({{static_cast<float>(pick(2001)) / 1000.0f - 1.0f, static_cast<float>(pick(2001)) / 1000.0f - 1.0f},
                             static_cast<std::uint8_t>(pick(8)), {}, 0.0f});
      }
    }
    records_ += static_cast<std::uint32_t>(count);
    return input_payload(first, records);
  }

  bool stream(proto::Channel channel, std::uint8_t type, proto::Bytes payload) {
    auto message = proto::NetworkMessage::make(channel, type, std::move(payload));
    return session_.stream_sender().send(SocketSendEvent::message(std::move(message))).has_value();
  }
  bool datagram(proto::Channel channel, std::uint8_t type, proto::Bytes payload) {
    auto message = proto::ServiceMessage::make(0, channel, type, std::move(payload));
    return session_.session_sender().send(SocketSendEvent::service(std::move(message))).has_value();
  }

  FloodOptions options_;
  const sorvik_net::session::RunningSession& session_;
  std::mt19937 random_{20260101};
  std::uint64_t sent_ = 0;
  std::uint32_t records_ = 0;
};

}  // namespace

bool parse_flood_option(std::span<const std::string_view> args, std::size_t& i, FloodOptions& options) {
  if (i + 1 >= args.size()) return false;
  const auto value = args[i + 1];
  if (args[i] == "--seconds") {
    double seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc() || end != value.data() + value.size() || !(seconds > 0)) return false;
    options.seconds = seconds;
  } else if (args[i] == "--rate") {
    if (!parse_count(value, options.rate)) return false;
  } else if (args[i] == "--phases") {
    options.video = value.find("video") != std::string_view::npos;
    options.random = value.find("random") != std::string_view::npos;
    if (!options.video && !options.random) return false;
  } else {
    return false;
  }
  ++i;
  return true;
}

int flood(const RunOptions& connect, const FloodOptions& options) {
  auto tablet = open_tablet();
  if (!tablet) return fail(tablet.error());
  auto joined = handshake_first(connect.servers, {{}, connect.source, tablet->keys, tablet->state, connect.protocols},
                                tablet->app);
  if (!joined) return fail("no server could be reached");
  auto session = start_client_session(std::move(*joined->finalized));

  // As a tablet does: its state sync on channel 3, and channel 4's acknowledgements taken.
  sorvik_net::router::Router router(session.receivers());
  auto [ack_tx, ack_rx] = sorvik_utils::channel::bounded<DatagramEvent>(sorvik_services_shared::kServiceChannelCapacity);
  router.register_dgram_sender(proto::Channel::Event, std::move(ack_tx));
  auto configured = sorvik_services_shared::state_sync::StateSyncServiceBuilder::one(
                        sorvik_services_shared::state_sync::sync_store(*tablet->state), sorvik_runtime_core::sync::Origin::Client)
                        .build();
  configured.setup_stream(router);
  auto sync = std::move(configured).start(session.senders());
  if (!sync) return fail("state sync did not start: " + sync.error().message);
  router.start_router();
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);

  Acknowledgements acks(std::move(ack_rx));
  Prober prober(session, acks);
  Flooder flooder(session, options);
  bool open = true;
  if (options.video && open) {
    std::printf("phase: video\n");
    std::fflush(stdout);
    open = flooder.video();
  }
  if (options.random && open && !g_interrupted) {
    std::printf("phase: random\n");
    std::fflush(stdout);
    open = flooder.random();
  }
  const auto [sent, acknowledged] = prober.finish();
  std::printf("sent: %llu messages\n", static_cast<unsigned long long>(flooder.sent()));
  std::printf("probes: %u of %u acknowledged\n", acknowledged, sent);
  std::fflush(stdout);

  std::move(router).stop();
  if (auto stopped = std::move(**sync).stop(); !stopped) fmt::print(stderr, "tablet-sim: {}\n", stopped.error().message);
  std::move(session).stop_and_wait();
  std::printf("disconnected\n");
  std::fflush(stdout);
  if (!open) return fail("the server ended the session");
  return sent > 0 && acknowledged == sent ? 0 : 1;
}

}  // namespace tablet_sim
