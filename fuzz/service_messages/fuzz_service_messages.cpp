/*
 * Turns the input into one message on the video, vexa or icon channel and checks that whatever the
 * channel's reader accepts survives being written and read again. The first byte picks the
 * channel, the second is the message type and the rest is the payload. For a refused message only
 * the error text is built, which exercises that path as well.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_net/protocol/channel.h"
#include "sorvik_services/server/icon/protocol.h"
#include "sorvik_services/shared/video_network.h"
#include "sorvik_services/shared/vexa_protocol.h"

namespace {

using sorvik_fuzz::require;
using sorvik_net::protocol::Channel;
using sorvik_net::protocol::NetworkMessage;
namespace json = sorvik_utils::json;
namespace video = sorvik_services_shared::video_network;
namespace vexa = sorvik_services_shared::vexa_protocol;
namespace icon = sorvik_services_server::icon::protocol;

template <typename T>
void require_round_trip(const T& value, const char* what) {
  // The same text is reported whether encoding, decoding or the comparison fails, so a report
  // names the kind of message but not the step.
  auto text = json::encode(value);
  require(text.has_value(), what);
  auto again = json::decode_from<T>(*text);
  require(again.has_value() && *again == value, what);
}

void check_video(std::uint8_t type, NetworkMessage message) {
  auto read = video::process_client_msg(std::move(message));
  if (!read) {
    (void)read.error().to_string();
    return;
  }
  // The type is passed in separately because the message itself has been moved into the reader by
  // now.
  require(type == 0 || type == 2 || type == 3, "only the tablet's types read");
  std::visit([](const auto& m) { require_round_trip(m, "video message round trip"); }, *read);
}

bool finite(const vexa::Size& s) { return std::isfinite(s.width) && std::isfinite(s.height); }

void check_vexa(NetworkMessage message) {
  auto command = vexa::try_from(std::move(message));
  if (!command) {
    (void)command.error().to_string();
    return;
  }
  auto written = vexa::try_into(*command);
  require(written.has_value(), "every command encodes");
  require(written->header.channel == Channel::Vexa, "commands go on channel 9");
  const auto* init = std::get_if<vexa::command::Init>(&*command);
  // NaN is unequal to itself, so an Init holding one could never pass the comparison below.
  // Infinities are left out as well. Such a command has still been checked for encoding and for
  // its channel.
  if (init && !(finite(init->info.size) && finite(init->info.physical_size) && std::isfinite(init->info.refresh) &&
                std::isfinite(init->info.scale))) return;
  // Moves the written message away, so its header has to be checked before this.
  auto again = vexa::try_from(std::move(*written));
  require(again.has_value() && *again == *command, "command round trip");
}

void check_icon(NetworkMessage message) {
  auto msg = icon::try_from(std::move(message));
  if (!msg) {
    (void)msg.error().to_string();
    return;
  }
  auto written = icon::try_into(*msg);
  if (!written) return;  // escapes can make the answer longer than one message
  // Reached only when writing succeeded, so a message that was written must also fit the payload
  // limit.
  require(written->message_payload_len() <= sorvik_net::protocol::kMaxPayloadLen, "one message");
  auto again = icon::try_from(std::move(*written));
  require(again.has_value() && *again == *msg, "icon message round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  // The first test also guards the second: with fewer than 2 bytes, size - 2 would wrap around.
  // Exactly 2 bytes make a message with an empty payload.
  if (size < 2 || size - 2 > sorvik_net::protocol::kMaxPayloadLen) return 0;
  const std::uint8_t type = data[1];
  sorvik_net::protocol::Bytes payload(data + 2, data + size);
  // A first byte of 7, for example, leaves 1 and goes to the vexa check.
  switch (data[0] % 3) {
    case 0:
      check_video(type, NetworkMessage::make(Channel::Video, type, std::move(payload)));
      break;
    case 1:
      check_vexa(NetworkMessage::make(Channel::Vexa, type, std::move(payload)));
      break;
    default:
      check_icon(NetworkMessage::make(Channel::Icon, type, std::move(payload)));
      break;
  }
  return 0;
}
