/*
 * Builds a small JSON request with a direction and a fixed alignment, and sends it as one message
 * on the session's stream, either at once or after a delay. The word from the command line becomes
 * a number first, and that number goes into the text. The delayed path runs the same send on its
 * own thread and drops its result.
 */
#include "video_display_move.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "sorvik_net/protocol/network_message.h"
#include "sorvik_net/runtime/socket_send_event.h"
#include "sorvik_utils/json/value.h"

namespace tablet_sim {
namespace {

namespace json = sorvik_utils::json;
namespace proto = sorvik_net::protocol;

constexpr std::uint8_t kMoveMessage = 3;
constexpr std::uint64_t kAlignmentBottom = 2;

}  // namespace

std::optional<std::uint64_t> display_move_direction(std::string_view word) {
  if (word == "left") return 0;
  if (word == "right") return 1;
  return std::nullopt;
}

std::string display_move_text(std::uint64_t direction) {
  const json::Value move(json::Object{{"direction", direction}, {"alignment", kAlignmentBottom}});
  std::string text;
  json::value::write(text, move, json::Format::Compact);
  return text;
}

bool send_display_product_move(const sorvik_net::session::EventSender& sender, std::uint64_t direction) {
  const std::string text = display_move_text(direction);
  auto message = proto::NetworkMessage::make(proto::Channel::Vexa, kMoveMessage, proto::Bytes(text.begin(), text.end()));
  if (!sender.send(sorvik_net::runtime::SocketSendEvent::message(std::move(message))).has_value()) {
    return false;
  }
  std::printf("display product move: %s\n", text.c_str());
  std::fflush(stdout);
  return true;
}

std::jthread send_display_product_move_later(sorvik_net::session::EventSender sender, std::uint64_t direction,
                                             std::chrono::milliseconds delay) {
  return std::jthread([sender = std::move(sender), direction, delay](std::stop_token stop) {
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock held(lock);
    // The predicate is constantly false, so the wait ends only when the delay runs out or a stop
    // is requested, and a spurious wakeup cannot send early. Its result is false in both cases,
    // which is why the stop token is asked separately.
    if (wake.wait_for(held, stop, delay, [] { return false; }) || stop.stop_requested()) return;
    send_display_product_move(sender, direction);
  });
}

}  // namespace tablet_sim
