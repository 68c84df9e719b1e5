/*
 * Converts between raw messages and typed commands for the display product. Incoming, try_from
 * picks a case by the type byte, decodes JSON through the record tables where the type carries
 * any, and turns an InitMsg into a ScreenInfo by parsing its size texts. Outgoing, try_into does
 * the reverse: InitMsg::from formats the sizes as text, the same tables write the JSON, and
 * message_of wraps the bytes. The two directions are not symmetrical, because try_from drops a
 * move's alignment and accepts only left and right.
 */
#include "sorvik_services/shared/vexa_protocol.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "sorvik_net/protocol/channel.h"
#include "sorvik_utils/float_text.h"
#include "sorvik_utils/json/record.h"
#include "sorvik_utils/log.h"

namespace sorvik_services_shared::vexa_protocol {

namespace {

constexpr std::string_view kVexaProtocolTarget = "sorvik_services_shared::vexa_protocol";
namespace json = sorvik_utils::json;
using sorvik_net::protocol::Channel;
using sorvik_net::protocol::NetworkMessage;

// Both tables are indexed by the enum's numeric value, so their order must follow the declarations
// of MoveDirection and MoveAlignment.
constexpr std::array<std::string_view, 4> kDirectionNames{"Left", "Right", "Top", "Bottom"};
constexpr std::array<std::string_view, 5> kAlignmentNames{"Center", "Top", "Bottom", "Leading", "Trailing"};

// Shortest digits, never an exponent, no forced fraction ("1024", "147.4", "-0", "NaN", "inf").
std::string number_text(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string out;
  sorvik_utils::float_text::append_shortest(out, v, INT_MAX, INT_MIN);
  // Whole numbers arrive with a forced fraction: "1024.0" becomes "1024" and "-0.0" becomes "-0",
  // while "147.4" is left alone.
  if (out.ends_with(".0")) out.resize(out.size() - 2);
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the same characters, so it is valid only as long as the caller's text.
// A blank text gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal single-precision number ("768", "-1.5e3", "+2", "inf", "nan"); 0 when it does not parse.
float parse_number(std::string_view piece) {
  std::string_view body = trim(piece);
  // from_chars does not accept a leading plus, so one is removed here. The check for a following
  // minus keeps "+-2" from being read as -2; "++2" fails later, at the second plus.
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    if (!body.empty() && body.front() == '-') return 0.0f;
  }
  if (body.empty()) return 0.0f;
  float value = 0.0f;
  const char* const end = body.data() + body.size();
  const auto [stop, ec] = std::from_chars(body.data(), end, value, std::chars_format::general);
  // The number must fill the whole piece: "12px" stops at the "p" and gives 0. This runs before
  // the range check, so only text that is a number from end to end reaches strtod, which gets a
  // copy because it needs a terminating null.
  if (stop != end) return 0.0f;
  // Beyond the float range the text still names a number: it reads as infinity or zero.
  if (ec == std::errc::result_out_of_range) return static_cast<float>(std::strtod(std::string(body).c_str(), nullptr));
  return ec == std::errc{} ? value : 0.0f;
}

// UTF-8 bytes after the first of a multi-byte character have the top bits 10, that is 0x80 to
// 0xBF.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Writes an absent, NaN or infinite refresh as null. A NaN therefore comes back as absent, and
// screen_info then replaces it with 60.
struct OptionalFiniteOrNull {
  static void write(json::Writer& w, const std::optional<double>& v) {
    if (v && std::isfinite(*v)) w.f64(*v);
    else w.null();
  }
  static json::codec::Result<std::optional<double>> read(json::Reader& r) {
    return json::Codec<std::optional<double>>::read(r);
  }
};

// Carries an enum as its number. N must equal the count of enumerators, numbered from 0 without
// gaps, because the check against N is what keeps the cast within the enum. With N = 4, a 7 is
// refused with "invalid value: 7, expected one of: 0, 1, 2, 3".
template <typename E, std::size_t N>
struct CodeCodec {
  static void write(json::Writer& w, E v) { w.unsigned_integer(static_cast<std::uint8_t>(v)); }
  static json::codec::Result<E> read(json::Reader& r) {
    auto v = r.read_unsigned(255, "u8");
    if (!v) return std::unexpected(v.error());
    if (*v >= N) {
      std::string expected;
      for (std::size_t i = 0; i < N; ++i) expected += (i ? ", " : "") + std::to_string(i);
      return std::unexpected(r.data_error(fmt::format("invalid value: {}, expected one of: {}", *v, expected)));
    }
    return static_cast<E>(*v);
  }
};

// The keys are the wire names, and the order of the members is the order in which they are
// written.
constexpr auto kInitMsg =
    json::record<InitMsg>("InitMsg", json::member("size", &InitMsg::size),
                          json::member<json::codec::FiniteOrNull<double>>("scale", &InitMsg::scale),
                          json::member<OptionalFiniteOrNull>("refresh", &InitMsg::refresh),
                          json::member("physical_size", &InitMsg::physical_size));
constexpr auto kMoveMsg =
    json::record<MoveMsg>("MoveMsg", json::member<CodeCodec<MoveDirection, 4>>("direction", &MoveMsg::direction),
                          json::member<CodeCodec<MoveAlignment, 5>>("alignment", &MoveMsg::alignment));

// Decodes straight from the message's bytes, without a text copy. A decoding failure is wrapped as
// command_error::Json, which keeps the reader's own error.
template <typename T>
std::expected<T, NetworkCommandError> read_payload(const NetworkMessage& message) {
  const auto payload = message.message_payload_slice();
  auto value = json::decode_from<T>(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  if (!value) return std::unexpected(NetworkCommandError{command_error::Json{std::move(value.error())}});
  return std::move(*value);
}

NetworkMessage message_of(std::uint8_t type, std::string_view bytes) {
  return NetworkMessage::make(Channel::Vexa, type, sorvik_net::protocol::Bytes(bytes.begin(), bytes.end()));
}

}  // namespace

// at() throws for a value outside the tables; values decoded through CodeCodec are in range.
std::string MoveMsg::debug() const {
  return fmt::format("MoveMsg {{ direction: {}, alignment: {} }}", kDirectionNames.at(static_cast<std::size_t>(direction)),
                     kAlignmentNames.at(static_cast<std::size_t>(alignment)));
}

std::string size_text(Size size) { return "{" + number_text(size.width) + ", " + number_text(size.height) + "}"; }

// The length test has to come first, since text[1] is read right after it. A continuation byte at
// index 1 means that the first character is longer than one byte.
Size parse_size_text(std::string_view text) {
  // The braces are one byte each; anything else at either end leaves nothing to strip safely.
  if (text.size() < 2 || is_continuation(text[1]) || is_continuation(text[text.size() - 1])) return Size{0.0f, 0.0f};
  // The end characters are dropped whatever they are: "{1024, 768}" leaves "1024, 768", but a bare
  // "1024,768" leaves "024,76" and reads as 24 by 76.
  const std::string_view inner = text.substr(1, text.size() - 2);
  const std::size_t comma = inner.find(',');
  if (comma == std::string_view::npos) return Size{0.0f, 0.0f};
  const std::string_view first = inner.substr(0, comma);
  std::string_view second = inner.substr(comma + 1);
  // Further pieces are ignored, so "{1,2,3}" gives 1 by 2.
  if (const std::size_t next = second.find(','); next != std::string_view::npos) second = second.substr(0, next);
  return Size{parse_number(first), parse_number(second)};
}

InitMsg InitMsg::from(const ScreenInfo& info) {
  return InitMsg{size_text(info.size), info.scale, info.refresh, size_text(info.physical_size)};
}

Size InitMsg::parsed_size() const { return parse_size_text(size); }

// The fallback depends on the comma alone: "{a, b}" has one, so it is parsed and gives 0 by 0
// rather than an estimate. Without a usable text, 1024 by 768 at scale 2 gives 204.8 by 153.6.
Size InitMsg::parsed_physical_size() const {
  if (physical_size && physical_size->find(',') != std::string::npos) return parse_size_text(*physical_size);
  if (!physical_size) sorvik_utils::log::warn(kVexaProtocolTarget, "Client has no physical dimensions, using rough calculation...");
  const Size s = parsed_size();
  const float f = static_cast<float>(scale);
  return Size{s.width * f / 10.0f, s.height * f / 10.0f};
}

ScreenInfo InitMsg::screen_info() const {
  return ScreenInfo{parsed_size(), scale, refresh.value_or(60.0), parsed_physical_size()};
}

// The last branch takes whatever alternative is left, so a new kind of error needs its own branch
// unless it also has an error with text().
std::string NetworkCommandError::to_string() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, command_error::NotRecognized>) {
          return fmt::format("the msg received is not recognized: {}", e.msg_type);
        } else if constexpr (std::is_same_v<E, command_error::NotSupported>) {
          return "the command received is not supported";
        } else {
          return "the command received is not supported: " + e.error.text();
        }
      },
      kind);
}

std::expected<NetworkCommand, NetworkCommandError> try_from(NetworkMessage message) {
  const std::uint8_t type = message.header.msg_type;
  switch (type) {
    case 1: {
      auto init = read_payload<InitMsg>(message);
      if (!init) return std::unexpected(std::move(init.error()));
      return command::Init{init->screen_info()};
    }
    // Type 2 is a known number but is refused without reading its payload, with NotSupported
    // rather than NotRecognized.
    case 2:
      return std::unexpected(NetworkCommandError{command_error::NotSupported{type}});
    case 3: {
      // The alignment must decode to a valid code even though neither move command keeps it.
      auto move = read_payload<MoveMsg>(message);
      if (!move) return std::unexpected(std::move(move.error()));
      if (move->direction == MoveDirection::Left) return command::MoveLeft{};
      if (move->direction == MoveDirection::Right) return command::MoveRight{};
      sorvik_utils::log::error(kVexaProtocolTarget, "unsupported vexa movement: {}", move->debug());
      return std::unexpected(NetworkCommandError{command_error::NotSupported{type}});
    }
    case 4:
      return command::DisplaySystemPreferences{};
    default:
      return std::unexpected(NetworkCommandError{command_error::NotRecognized{type}});
  }
}

// Each JSON branch leaves either bytes in out or a failure text, and the failure is checked once,
// before out is used. Moves are always sent with alignment Bottom.
std::expected<NetworkMessage, std::string> try_into(const NetworkCommand& command) {
  std::string out;
  std::optional<std::string> failure;
  std::uint8_t type = 0;
  if (const auto* init = std::get_if<command::Init>(&command)) {
    failure = json::encode_into(out, InitMsg::from(init->info));
    type = 1;
  } else if (std::holds_alternative<command::MoveLeft>(command)) {
    failure = json::encode_into(out, MoveMsg{MoveDirection::Left, MoveAlignment::Bottom});
    type = 3;
  } else if (std::holds_alternative<command::MoveRight>(command)) {
    failure = json::encode_into(out, MoveMsg{MoveDirection::Right, MoveAlignment::Bottom});
    type = 3;
  } else {
    // The remaining alternative has no JSON: its payload is a single zero byte, which try_from
    // does not look at. An alternative added to NetworkCommand without its own branch would also
    // be sent as type 4.
    out.assign(1, '\0');
    type = 4;
  }
  if (failure) return std::unexpected(std::move(*failure));
  return message_of(type, out);
}

}  // namespace sorvik_services_shared::vexa_protocol

namespace sorvik_utils::json::codec {

namespace vp = sorvik_services_shared::vexa_protocol;

// These definitions connect the codecs declared in the header to the record tables, which are
// local to this file. The decode and encode calls above rely on them.
void Codec<vp::InitMsg>::write(Writer& w, const vp::InitMsg& v) { vp::kInitMsg.write(w, v); }
Result<vp::InitMsg> Codec<vp::InitMsg>::read(Reader& r) { return vp::kInitMsg.read(r); }
void Codec<vp::MoveMsg>::write(Writer& w, const vp::MoveMsg& v) { vp::kMoveMsg.write(w, v); }
Result<vp::MoveMsg> Codec<vp::MoveMsg>::read(Reader& r) { return vp::kMoveMsg.read(r); }

}  // namespace sorvik_utils::json::codec
