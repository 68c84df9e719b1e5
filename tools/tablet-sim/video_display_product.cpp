/*
 * Describes the screen as compact JSON and sends it as a single message on the running session's
 * stream. The text is built from the options alone, so it can be produced without a session, and
 * it is printed only once the send has succeeded.
 */
#include "video_display_product.h"

#include <fmt/format.h>

#include <cstdio>

#include "sorvik_net/protocol/network_message.h"
#include "sorvik_net/runtime/socket_send_event.h"
#include "sorvik_utils/json/value.h"

namespace tablet_sim {
namespace {

namespace json = sorvik_utils::json;
namespace proto = sorvik_net::protocol;
using sorvik_net::runtime::SocketSendEvent;

constexpr std::uint8_t kInitMessage = 1;
constexpr double kRefresh = 60;

}  // namespace

std::string display_product_init_text(const VideoOptions& options) {
  // Doubled braces are literal in fmt and the inner pairs are placeholders: width 640.5 and height
  // 480.5 give the string "{640.5, 480.5}". The size therefore travels as one JSON string, while
  // scale and refresh are numbers.
  const json::Value init(json::Object{{"size", fmt::format("{{{}, {}}}", options.width, options.height)},
                                      {"scale", static_cast<double>(options.scale)},
                                      {"refresh", kRefresh},
                                      {"physical_size", std::string("{0, 0}")}});
  std::string text;
  json::value::write(text, init, json::Format::Compact);
  return text;
}

bool send_display_product_init(const sorvik_net::session::RunningSession& session, const VideoOptions& options) {
  const std::string text = display_product_init_text(options);
  auto message = proto::NetworkMessage::make(proto::Channel::Vexa, kInitMessage, proto::Bytes(text.begin(), text.end()));
  if (!session.stream_sender().send(SocketSendEvent::message(std::move(message))).has_value()) return false;
  std::printf("display product: %s\n", text.c_str());
  std::fflush(stdout);
  return true;
}

}  // namespace tablet_sim
