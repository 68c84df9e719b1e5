#include "run_gestures.h"

#include "numbered_records.h"

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "sorvik_services/shared/event/event.h"
#include "sorvik_utils/json/reader.h"

namespace tablet_sim {

namespace {

using namespace std::chrono_literals;
namespace ev = sorvik_services_shared::event;
namespace proto = sorvik_net::protocol;
using sorvik_net::router::DatagramEvent;
using sorvik_net::runtime::SocketSendEvent;

constexpr std::uint8_t kConfigRequest = 1, kConfigAck = 2;
// Normalised units per display point on a selection 768 points high (y spans −1 … 1).
constexpr float kPerPoint = 2.0f / 768.0f;

ev::Event pan(ev::EventType type, float y, float previous, float velocity = 0) {
  ev::Event record(0, type);
  record.set_pan({{0, y}, {0, previous}});
  record.set_pan_meta({{0, velocity}});
  return record;
}

ev::Event pinch(ev::EventType type, float scale) {
  ev::Event record(0, type);
  record.set_pinch({{-0.2f, 0}, {0.2f, 0}});
  record.set_pinch_meta({scale, 0});
  return record;
}

ev::Event rotation(ev::EventType type, float change) {
  ev::Event record(0, type);
  record.set_rotation({{0, 0}, change});
  return record;
}

ev::Event spread(ev::EventType type, float scale) {
  ev::Event record(0, type);
  record.set_pinch({{-0.2f * scale, 0}, {0.2f * scale, 0}});
  record.set_pinch_meta({scale, 0});
  return record;
}

ev::Event other_button(ev::EventType type, std::uint8_t button) {
  ev::Event record(0, type);
  record.set_location({{0, 0}, 0, {}, 0});
  record.set_mouse({1, button});
  return record;
}

// Steps a zooming or turning program counts one by one: the fingers spread by 5 % a record to
// 50 %, a turn of 5° a record to 90° (six of a 15° threshold), then the mouse's back (button 3)
// and forward (4) buttons clicked once each, all at the middle of the region.
std::expected<void, std::string> send_steps(Numbered& out) {
  using T = ev::EventType;
  std::vector<ev::Event> pinching{spread(T::PinchBeginType, 1.0f)};
  for (int i = 1; i <= 10; ++i) pinching.push_back(spread(T::PinchMovedType, 1.0f + 0.05f * static_cast<float>(i)));
  pinching.push_back(spread(T::PinchEndedType, 1.5f));
  if (auto sent = out.send(std::move(pinching)); !sent) return sent;
  std::printf("steps: pinch to +50 %%\n");
  std::vector<ev::Event> turning{rotation(T::RotationBeginType, 0)};
  for (int i = 0; i < 18; ++i) turning.push_back(rotation(T::RotationMovedType, 5.0f));
  turning.push_back(rotation(T::RotationEndedType, 0));
  if (auto sent = out.send(std::move(turning)); !sent) return sent;
  std::printf("steps: rotation of 90 degrees\n");
  std::vector<ev::Event> buttons;
  for (const std::uint8_t button : {3, 4}) {
    buttons.push_back(other_button(T::OtherMouseDownType, button));
    buttons.push_back(other_button(T::OtherMouseUpType, button));
  }
  if (auto sent = out.send(std::move(buttons)); !sent) return sent;
  std::printf("steps: back and forward clicked\n");
  std::fflush(stdout);
  return {};
}

std::expected<void, std::string> send_gestures(Numbered& out) {
  using T = ev::EventType;
  // After the stroke's proximity has ended (0.05 s after its lift), as a hand goes from pen to fingers.
  std::this_thread::sleep_for(300ms);
  // Ten points a record downwards; the lift carries a speed of 768 points a second.
  if (auto sent = out.send({pan(T::PanBeginType, 0, 0)}); !sent) return sent;
  // Held well past the space-key pan's 0.1 s, counted from when the application takes the begin,
  // which a loaded machine can keep busy with the input queued before it.
  std::this_thread::sleep_for(400ms);
  for (int i = 1; i <= 4; ++i) {
    const float y = -kPerPoint * 10.0f * static_cast<float>(i);
    if (auto sent = out.send({pan(T::PanMovedType, y, y + kPerPoint * 10.0f, i == 4 ? 1.0f : 0.5f)}); !sent) return sent;
  }
  if (auto sent = out.send({pan(T::PanEndedType, -kPerPoint * 40.0f, 0)}); !sent) return sent;
  std::printf("gesture: pan of 40 points\n");
  std::this_thread::sleep_for(1500ms);  // the momentum tail runs out
  std::vector<ev::Event> pinching{pinch(T::PinchBeginType, 1.0f)};
  for (float scale : {1.1f, 1.2f, 1.3f}) pinching.push_back(pinch(T::PinchMovedType, scale));
  pinching.push_back(pinch(T::PinchEndedType, 1.3f));
  if (auto sent = out.send(std::move(pinching)); !sent) return sent;
  std::printf("gesture: pinch to +0.3\n");
  if (auto sent = out.send({rotation(T::RotationBeginType, 0), rotation(T::RotationMovedType, 0.5f),
                            rotation(T::RotationEndedType, 0)});
      !sent) {
    return sent;
  }
  std::printf("gesture: rotation of 0.5\n");
  std::fflush(stdout);
  return {};
}

// The answer's fields in the order the channel's table gives them.
std::expected<std::string, std::string> relative_mouse_answer(const proto::NetworkMessage& message) {
  const auto body = message.message_payload_slice();
  const auto parsed =
      sorvik_utils::json::reader::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  const auto* object = parsed ? parsed->as_object() : nullptr;
  if (object == nullptr) return std::unexpected("the configuration answer is not a JSON object");
  const auto version = object->find("version");
  const auto relative = object->find("relative_mouse");
  if (version == object->end() || relative == object->end()) return std::unexpected("the configuration answer lacks a field");
  std::string v, r;
  sorvik_utils::json::value::write(v, version->second, sorvik_utils::json::Format::Compact);
  sorvik_utils::json::value::write(r, relative->second, sorvik_utils::json::Format::Compact);
  return fmt::format("{{\"version\":{},\"relative_mouse\":{}}}", v, r);
}

std::expected<void, std::string> ask_relative_mouse(sorvik_net::router::Router& router,
                                                    const sorvik_net::session::RunningSession& session, Numbered& out) {
  auto [tx, rx] = sorvik_utils::channel::bounded<SocketSendEvent>(16);
  router.register_stream_sender(proto::Channel::Event, std::move(tx));
  const std::string request = R"({"version":1,"relative_mouse":true})";
  if (!session.stream_sender().send(SocketSendEvent::message(
          proto::NetworkMessage::make(proto::Channel::Event, kConfigRequest, proto::Bytes(request.begin(), request.end()))))) {
    return std::unexpected("the session's stream is closed");
  }
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    if (std::chrono::steady_clock::now() >= give_up) return std::unexpected("no answer to the relative-mouse request");
    auto got = rx.recv_timeout(100ms);
    if (!got) continue;
    const auto* m = std::get_if<SocketSendEvent::Message>(&got->value);
    if (!m || m->message.header.msg_type != kConfigAck) continue;
    auto answer = relative_mouse_answer(m->message);
    if (!answer) return std::unexpected(answer.error());
    std::printf("%s\n", answer->c_str());
    std::fflush(stdout);
    break;
  }
  // Relative now: each move's point is a step in display points.
  std::vector<ev::Event> moves;
  for (int i = 0; i < 3; ++i) {
    ev::Event record(0, ev::EventType::MouseMovedType);
    record.set_location({{20, 10}, 0, {}, 0});
    moves.push_back(record);
  }
  if (auto sent = out.send(std::move(moves)); !sent) return sent;
  std::printf("relative moves: 3 of (20, 10)\n");
  std::fflush(stdout);
  return {};
}

}  // namespace

std::expected<void, std::string> run_event_modes(const RunOptions& options, sorvik_net::router::Router& router,
                                                 const sorvik_net::session::RunningSession& session,
                                                 const sorvik_utils::channel::Receiver<DatagramEvent>& acks,
                                                 std::uint32_t first) {
  Numbered out(session, acks, first);
  if (options.relative_mouse) {
    if (auto asked = ask_relative_mouse(router, session, out); !asked) return asked;
  }
  if (options.gestures) {
    if (auto sent = send_gestures(out); !sent) return sent;
  }
  if (options.steps) {
    if (auto sent = send_steps(out); !sent) return sent;
  }
  return send_mouse_drags(options.mouse_drags, out);
}

}  // namespace tablet_sim
