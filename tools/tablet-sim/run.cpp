/*
 * Runs one tablet visit from start to disconnect and returns its exit code. The part before the
 * session sets the tablet's own key, remembers the old value of the key to be read back, and
 * shakes hands; the finished handshake then becomes a session that is handed on by value. The
 * second part wires state sync and the acknowledgement channel to a router, starts it, and goes
 * through its steps in a fixed order, so a failing step ends the visit. Once the router runs, each
 * exit passes through one shutdown routine. Record numbers run on from the fixed input into the
 * optional input modes.
 */
#include "run.h"
#include "run_icon.h"

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "announce.h"
#include "dropping_socket.h"
#include "echo.h"
#include "run_gestures.h"
#include "sorvik_net/router/router.h"
#include "sorvik_services/shared/event/event.h"
#include "sorvik_services/shared/state_sync/service.h"

namespace tablet_sim {

namespace {

using namespace std::chrono_literals;
namespace ev = sorvik_services_shared::event;
namespace proto = sorvik_net::protocol;
using sorvik_net::router::DatagramEvent;

constexpr std::uint8_t kEventDataType = 2;
constexpr std::uint8_t kAckType = 1;
// Each attempt waits one second for its answer, so input that stays unanswered fails after about
// five seconds.
constexpr int kInputAttempts = 5;
// Several state-sync ticks: changes made after the server's state arrived have left by then.
constexpr auto kChangesSent = 200ms;

// The input a tablet sends: a pen stroke across the middle of the region (mapping 0, normalised)
// with its pressure rising from 0.2 to 0.8 and a fixed tilt, a scroll of 120 pixels down and the
// key "a" pressed and released. Numbered from 1, so the acknowledgement names the last; each
// record is printed as it is packed.
std::pair<proto::Bytes, std::uint32_t> input_records() {
  constexpr std::uint32_t first = 1;
  std::vector<ev::Event> records;
  // The size is read before the new record is added, so the first record gets 1 and the second 2.
  // The returned reference holds only until the next call, because the vector may reallocate; each
  // record is therefore filled in before another is begun.
  const auto next = [&](ev::EventType type) -> ev::Event& {
    return records.emplace_back(first + static_cast<std::uint32_t>(records.size()), type);
  };
  const std::array stroke{ev::EventType::PenDownType, ev::EventType::PenDraggedType, ev::EventType::PenDraggedType,
                          ev::EventType::PenDraggedType, ev::EventType::PenUpType};
  for (std::size_t i = 0; i < stroke.size(); ++i) {
    // Runs from 0 to 1 over the five records in quarters. At i = 1 it is 0.25, which puts x at
    // -0.25 and the pressure at 0.35.
    const float step = static_cast<float>(i) / static_cast<float>(stroke.size() - 1);
    auto& record = next(stroke[i]);
    record.set_location({{-0.5f + step, 0.0f}, static_cast<std::uint8_t>(ev::LocationMapping::Unspecified), {}, 0.0f});
    record.set_stylus({0.2f + 0.6f * step, {0.3f, -0.2f}, 1, 0, 0, 0});
  }
  next(ev::EventType::ScrollWheelType).set_scroll_wheel({0, -120, 0, 0});
  constexpr std::uint16_t kHidA = 4;
  next(ev::EventType::KeyType).set_key({0, kHidA, static_cast<std::uint32_t>(ev::KeyState::Down)});
  next(ev::EventType::KeyType).set_key({0, kHidA, static_cast<std::uint32_t>(ev::KeyState::Up)});

  // The payload is the first record's number in four little-endian bytes, then the records back to
  // back with nothing between them.
  proto::Bytes payload;
  proto::put_u32_le(payload, first);
  for (const auto& record : records) {
    std::printf("sent: %u %s\n", record.identifier(), std::string(ev::event_type_name(record.event_type())).c_str());
    payload.insert(payload.end(), record.bytes().begin(), record.bytes().end());
  }
  std::fflush(stdout);
  // Five pen records, one scroll and two key records make eight, so the last number is 1 + 8 - 1 =
  // 8.
  return {std::move(payload), first + static_cast<std::uint32_t>(records.size()) - 1};
}

constexpr auto kGetWithin = 5s;

// The key's bytes once they differ from `before` (the tablet's own value before the visit), or
// the latest bytes after the wait.
std::expected<std::string, std::string> wait_for_synced(const sorvik_runtime::store::GlobalState& state,
                                                        const std::string& key, const std::optional<std::string>& before) {
  // The timeout message below spells out the 5 s, so it has to change along with kGetWithin.
  const auto deadline = std::chrono::steady_clock::now() + kGetWithin;
  for (;;) {
    auto value = state.get_raw(key);
    // Without an earlier value the first one to appear is enough; with one, an unchanged value
    // keeps the loop polling, since it may still be the tablet's own.
    if (value && (!before || *value != *before)) return *value;
    if (std::chrono::steady_clock::now() >= deadline) {
      // An unchanged value at the deadline counts as success, because the server may hold the same
      // value as the tablet. Only a key with no value at all is an error.
      if (value) return *value;
      return std::unexpected(fmt::format("{} did not arrive within 5 s", key));
    }
    std::this_thread::sleep_for(20ms);
  }
}

// Sends the input and waits for the acknowledgement, sending it again when none comes (a datagram
// may be lost; the server answers a repeat with the same number).
std::expected<std::uint32_t, std::string> send_input(const sorvik_net::session::RunningSession& session,
                                                     const sorvik_utils::channel::Receiver<DatagramEvent>& acks) {
  // Built once, outside the loop, so a repeat carries the same numbers and the records are printed
  // a single time.
  auto [payload, last] = input_records();
  for (int attempt = 0; attempt < kInputAttempts; ++attempt) {
    auto message = proto::ServiceMessage::make(0, proto::Channel::Event, kEventDataType, payload);
    if (!session.session_sender().send(sorvik_net::runtime::SocketSendEvent::service(std::move(message)))) {
      return std::unexpected("the session's send path is closed");
    }
    const auto give_up = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < give_up) {
      auto got = acks.recv_timeout(100ms);
      if (!got) {
        // A timeout only means nothing came in this 100 ms slice, but a closed channel can never
        // deliver, so the wait ends at once.
        if (got.error() == sorvik_utils::channel::RecvTimeoutError::Disconnected) {
          return std::unexpected("the input channel closed");
        }
        continue;
      }
      const auto* m = std::get_if<DatagramEvent::Message>(&got->value);
      // Other events are passed over without extending the one-second window.
      if (!m || m->message.header.msg_type != kAckType) continue;
      const auto body = m->message.message_payload_slice();
      if (body.size() < 4) return std::unexpected(fmt::format("short acknowledgement of {} bytes", body.size()));
      const auto number = proto::get_u32_le(body.data());
      // The match is exact: with eight records, 8 is accepted and 5 ends the visit with an error
      // instead of waiting on.
      if (number != last) return std::unexpected(fmt::format("acknowledged {}, expected {}", number, last));
      return number;
    }
  }
  return std::unexpected("no acknowledgement of the input");
}

// The server's identity as the state sync wrote it into our tree.
std::optional<sorvik_runtime::store::app_info::Identity> wait_for_server_identity(
    const sorvik_runtime::store::GlobalState& state, std::chrono::milliseconds within) {
  // The state is polled every 50 ms; a wait of zero returns nullopt without looking at it.
  const auto give_up = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < give_up) {
    if (auto identity = state.app_info.server_identity()) return identity;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

}  // namespace

int run(const RunOptions& options) {
  auto tablet = open_tablet();
  if (!tablet) return fail(tablet.error());
  // The other announce modes take over here, before the key is set or any server is contacted
  // through the normal handshake.
  if (options.announce != Announce::Ours) return announce_protocol_version(options, tablet->keys, tablet->app);
  const auto& state = tablet->state;
  // Set before the handshake, so the tree already holds the value when state sync starts on it.
  if (auto set = state->set_raw(options.key, options.value); !set) {
    return fail(fmt::format("cannot set {} to {}", options.key, options.value));
  }

  // Read after the key was set: if --get names that same key, this is the value just written, and
  // the later wait looks for something different from it.
  std::optional<std::string> before;
  if (options.get) {
    if (auto value = state->get_raw(*options.get)) before = *value;
  }
  auto joined = handshake_first(options.servers, {{}, options.source, tablet->keys, state, options.protocols}, tablet->app);
  if (!joined) return fail("no server could be reached");
  std::printf("interface: %s\n",
              std::string(sorvik_net::connectivity::adapter_type_name(joined->finalized->agreed_interface)).c_str());
  std::fflush(stdout);

  auto finalized = std::move(*joined->finalized);
  // The filter has to be put on the socket before the handshake result is moved into the session
  // on the next line.
  if (options.drop_datagram_type) drop_incoming_datagrams(finalized.session_socket, *options.drop_datagram_type);
  return visit(options, state, start_client_session(std::move(finalized)), before);
}

int visit(const RunOptions& options, const std::shared_ptr<sorvik_runtime::store::GlobalState>& state,
          sorvik_net::session::RunningSession session, const std::optional<std::string>& before) {
  // The tablet's services: the state sync of our tree on its channel and the input channel's
  // acknowledgements; the router starts once both are wired.
  sorvik_net::router::Router router(session.receivers());
  // The router gets the sending end. The receiving end stays here and is read first by the fixed
  // input, then by the input modes, one after the other.
  auto [ack_tx, ack_rx] = sorvik_utils::channel::bounded<DatagramEvent>(sorvik_services_shared::kServiceChannelCapacity);
  router.register_dgram_sender(proto::Channel::Event, std::move(ack_tx));
  auto configured = sorvik_services_shared::state_sync::StateSyncServiceBuilder::one(
                        sorvik_services_shared::state_sync::sync_store(*state), sorvik_runtime_core::sync::Origin::Client)
                        .build();
  // Comes before start, which consumes the configured service.
  configured.setup_stream(router);
  auto sync = std::move(configured).start(session.senders());
  if (!sync) return fail("state sync did not start: " + sync.error().message);
  std::optional<Echo> echo;
  if (options.echo) echo.emplace(router, session);
  std::optional<IconFetch> icon;
  // Echo takes precedence: with both options set, icon stays empty and the fetch further down is
  // skipped.
  if (options.icon && !options.echo) icon.emplace(router, session);
  router.start_router();

  // Stops the router first, then state sync, then the session both were using. It moves from all
  // three, so it may run only once and nothing may use them afterwards. An error while stopping
  // the sync is printed but leaves the exit code as it was.
  const auto finish = [&](int code) {
    std::move(router).stop();
    if (auto stopped = std::move(**sync).stop(); !stopped) fmt::print(stderr, "tablet-sim: {}\n", stopped.error().message);
    std::move(session).stop_and_wait();
    std::printf("disconnected\n");
    std::fflush(stdout);
    return code;
  };

  auto server = wait_for_server_identity(*state, 10s);
  if (!server) return finish(fail("the server's state did not arrive"));
  std::printf("server identity: %s %s\n", server->app_identity.c_str(), server->version.c_str());
  std::printf("published: %s = %s\n", options.key.c_str(), options.value.c_str());
  // Written in the order given; the first key the tree refuses ends the visit, with the earlier
  // ones already changed.
  for (const auto& [key, value] : options.later) {
    if (auto set = state->set_raw(key, value); !set) return finish(fail(fmt::format("cannot set {} to {}", key, value)));
    std::printf("changed: %s = %s\n", key.c_str(), value.c_str());
  }
  if (icon) {
    if (const int fetched = icon->fetch(*options.icon, options.icon_out); fetched != 0) return finish(fetched);
  }
  if (options.get) {
    auto got = wait_for_synced(*state, *options.get, before);
    if (!got) return finish(fail(got.error()));
    std::printf("%s = %s\n", options.get->c_str(), got->c_str());
  }
  std::fflush(stdout);

  auto acknowledged = send_input(session, ack_rx);
  if (!acknowledged) return finish(fail(acknowledged.error()));
  std::printf("input acknowledged: %u\n", *acknowledged);
  std::fflush(stdout);
  // Numbering continues without a gap: after an acknowledged 8 the modes begin at 9.
  if (auto modes = run_event_modes(options, router, session, ack_rx, *acknowledged + 1); !modes) return finish(fail(modes.error()));
  if (echo) wait_for_end_of_input();
  // Shutdown follows directly, so without this pause the last changes could still be waiting for a
  // sync tick.
  if (!options.later.empty()) std::this_thread::sleep_for(kChangesSent);
  return finish(0);
}

}  // namespace tablet_sim
