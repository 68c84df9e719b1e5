// The display product's messages on channel 9: the tablet's screen description (type 1, JSON
// `InitMsg` with its sizes as "{w, h}" texts), placement of the product display beside the Mac's
// screen (type 3, `MoveMsg`) and the request for the Mac's display settings (type 4). Conversion
// between a `NetworkMessage` and one typed `NetworkCommand`, and between `InitMsg` and `ScreenInfo`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sorvik_net/protocol/network_message.h"
#include "sorvik_utils/client.h"
#include "sorvik_utils/geometry/size.h"
#include "sorvik_utils/json/codec.h"

namespace sorvik_services_shared::vexa_protocol {

using Size = sorvik_utils::geometry::size::Size<sorvik_utils::client::ClientSpace>;

enum class MoveDirection : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };
enum class MoveAlignment : std::uint8_t { Center = 0, Top = 1, Bottom = 2, Leading = 3, Trailing = 4 };

struct MoveMsg {
  MoveDirection direction = MoveDirection::Left;
  MoveAlignment alignment = MoveAlignment::Center;
  // "MoveMsg { direction: Top, alignment: Center }".
  std::string debug() const;
  friend bool operator==(const MoveMsg&, const MoveMsg&) = default;
};

struct ScreenInfo {
  Size size;
  double scale = 0.0;
  double refresh = 60.0;
  Size physical_size;
  friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// The wire form of a screen description. "size" and "scale" are required; "refresh" and
// "physical_size" may be null or left out.
struct InitMsg {
  std::string size;
  double scale = 0.0;
  std::optional<double> refresh;
  std::optional<std::string> physical_size;

  static InitMsg from(const ScreenInfo& info);
  // The parsed "size" text; malformed numbers read as 0.
  Size parsed_size() const;
  // The parsed "physical_size", or size × scale ÷ 10 when it is missing (logged) or has no comma.
  Size parsed_physical_size() const;
  ScreenInfo screen_info() const;
  friend bool operator==(const InitMsg&, const InitMsg&) = default;
};

// "{1024, 768}", "{196.5, 147.4}": each number in its shortest single-precision decimal form.
std::string size_text(Size size);
// Between the first and the last character, the first two comma-separated pieces, trimmed. A piece
// that does not parse is 0; a text without a comma, shorter than two bytes, or with a multi-byte
// character at either end is (0, 0).
Size parse_size_text(std::string_view text);

namespace command {
struct Init {
  ScreenInfo info;
  friend bool operator==(const Init&, const Init&) = default;
};
struct MoveLeft {
  friend bool operator==(const MoveLeft&, const MoveLeft&) = default;
};
struct MoveRight {
  friend bool operator==(const MoveRight&, const MoveRight&) = default;
};
struct DisplaySystemPreferences {
  friend bool operator==(const DisplaySystemPreferences&, const DisplaySystemPreferences&) = default;
};
}  // namespace command

using NetworkCommand =
    std::variant<command::Init, command::MoveLeft, command::MoveRight, command::DisplaySystemPreferences>;

namespace command_error {
struct NotRecognized {
  std::uint8_t msg_type = 0;
  friend bool operator==(const NotRecognized&, const NotRecognized&) = default;
};
struct NotSupported {
  std::uint8_t msg_type = 0;
  friend bool operator==(const NotSupported&, const NotSupported&) = default;
};
struct Json {
  sorvik_utils::json::ReadError error;
  friend bool operator==(const Json&, const Json&) = default;
};
}  // namespace command_error

struct NetworkCommandError {
  std::variant<command_error::NotRecognized, command_error::NotSupported, command_error::Json> kind;
  std::string to_string() const;
  friend bool operator==(const NetworkCommandError&, const NetworkCommandError&) = default;
};

// Only the message type is examined; the channel is the caller's to check.
std::expected<NetworkCommand, NetworkCommandError> try_from(sorvik_net::protocol::NetworkMessage message);
// A message on channel 9, or the JSON writer's failure text.
std::expected<sorvik_net::protocol::NetworkMessage, std::string> try_into(const NetworkCommand& command);

}  // namespace sorvik_services_shared::vexa_protocol

namespace sorvik_utils::json::codec {

template <>
struct Codec<sorvik_services_shared::vexa_protocol::InitMsg> {
  static void write(Writer& w, const sorvik_services_shared::vexa_protocol::InitMsg& v);
  static Result<sorvik_services_shared::vexa_protocol::InitMsg> read(Reader& r);
};

template <>
struct Codec<sorvik_services_shared::vexa_protocol::MoveMsg> {
  static void write(Writer& w, const sorvik_services_shared::vexa_protocol::MoveMsg& v);
  static Result<sorvik_services_shared::vexa_protocol::MoveMsg> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec
