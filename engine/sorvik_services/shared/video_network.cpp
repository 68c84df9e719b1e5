/*
 * Reads the tablet's video set-up messages and writes the handshake that answers on the same
 * channel. process_client_msg checks in a fixed order: the type byte, then UTF-8, then the log
 * entry, then the JSON decoding for that type. Failures come back as a VideoServiceError holding
 * either the refused type or the JSON reader's error. The record tables near the end define the
 * JSON shape of each message, and the Codec functions pass both directions through them.
 */
#include "sorvik_services/shared/video_network.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "sorvik_utils/geometry/size_json.h"
#include "sorvik_utils/json/record.h"
#include "sorvik_utils/json/variant.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/utf8.h"

namespace sorvik_services_shared::video_network {

namespace {

constexpr std::string_view kVideoNetworkTarget = "sorvik_services_shared::video_network";
namespace json = sorvik_utils::json;

// Returns the concrete message type; process_client_msg's return statements convert it into the
// ClientVideoMessage variant. An error passes through that conversion unchanged.
template <typename T>
std::expected<T, VideoServiceError> read_payload(std::string_view text) {
  auto value = json::decode_from<T>(text);
  if (!value) return std::unexpected(VideoServiceError{ProtocolError{std::move(value.error())}});
  return std::move(*value);
}

}  // namespace

std::string VideoServiceError::to_string() const {
  if (const auto* invalid = std::get_if<InvalidMessage>(&kind)) {
    return fmt::format("Invalid message type: {}", invalid->msg_type);
  }
  // std::get throws if the variant holds something else, so a third kind of error needs its own
  // branch before this line.
  return "Error processing JSON in protocol: " + std::get<ProtocolError>(kind).error.text();
}

std::expected<ClientVideoMessage, VideoServiceError> process_client_msg(sorvik_net::protocol::NetworkMessage message) {
  const std::uint8_t type = message.header.msg_type;
  // Refusing larger numbers here means that the cast in the switch yields only declared
  // enumerators, and that messages of unknown type are neither decoded nor logged.
  if (type > 3) return std::unexpected(VideoServiceError{InvalidMessage{type}});
  const auto payload = message.message_payload_slice();
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  if (!sorvik_utils::utf8::is_valid(text)) {
    // Neither loggable as text nor JSON: refused as a reading error, before it reaches the log.
    return std::unexpected(
        VideoServiceError{ProtocolError{json::ReadError{json::reader::Category::Syntax, "invalid UTF-8 in payload", 0, 0, {}}}});
  }
  // The whole payload is logged before it is decoded, so malformed JSON and a Handshake from the
  // tablet are recorded too.
  sorvik_utils::log::info(kVideoNetworkTarget, "Received payload: {}", text);
  switch (static_cast<VideoMessageType>(type)) {
    case VideoMessageType::Init:
      return read_payload<MessageInit>(text);
    case VideoMessageType::Handshake:
      sorvik_utils::log::error(kVideoNetworkTarget, "Unexpected message from server: {}", "Handshake");
      return std::unexpected(VideoServiceError{InvalidMessage{type}});
    case VideoMessageType::Start:
      return read_payload<MessageStart>(text);
    case VideoMessageType::ClientResize:
      return read_payload<ClientScreenInfo>(text);
  }
  // The range check and the four returning cases leave no path to this line. It gives a defined
  // result if the limit above is raised without a matching case.
  return std::unexpected(VideoServiceError{InvalidMessage{type}});
}

// Appends to out without clearing it, so text already there stays in front. A scale or size that
// is not finite is written as null instead of failing.
void write_handshake(std::string& out, const MessageHandshake& handshake) {
  json::Writer w(out);
  json::Codec<MessageHandshake>::write(w, handshake);
}

}  // namespace sorvik_services_shared::video_network

namespace sorvik_utils::json::codec {

namespace vn = sorvik_services_shared::video_network;

namespace {
// Indexed by the ColorGamut value when writing, and the matching index is cast back when reading,
// so the order must follow the enum. kGamutCarries runs parallel to it and marks both names as
// having no content.
constexpr std::array<std::string_view, 2> kGamutNames{"SRGB", "P3"};
constexpr std::array<variant::Carries, 2> kGamutCarries{variant::Carries::Nothing, variant::Carries::Nothing};

// Member order matters twice: it is the order of the written keys, and it gives the positions when
// a message arrives as an array, such as [[2732,2048],2.0,"P3"].
constexpr auto kInit = record<vn::MessageInit>("MessageInit", member("size", &vn::MessageInit::size),
                                               member<FiniteOrNull<float>>("scale", &vn::MessageInit::scale),
                                               member("color_gamut", &vn::MessageInit::color_gamut));
constexpr auto kHandshake =
    record<vn::MessageHandshake>("MessageHandshake", member("size", &vn::MessageHandshake::size),
                                 member<FiniteOrNull<float>>("scale", &vn::MessageHandshake::scale),
                                 member("config", &vn::MessageHandshake::config));
constexpr auto kStart = record<vn::MessageStart>("MessageStart", member("success", &vn::MessageStart::success));
constexpr auto kScreenInfo =
    record<vn::ClientScreenInfo>("ClientScreenInfo", member("size", &vn::ClientScreenInfo::size),
                                 member<FiniteOrNull<float>>("scale", &vn::ClientScreenInfo::scale));
}  // namespace

void Codec<vn::ColorGamut>::write(Writer& w, vn::ColorGamut v) { w.string(kGamutNames[static_cast<std::size_t>(v)]); }

// A name outside kGamutNames fails in read_tag, so the cast sees only 0 or 1. The error lists the
// accepted names, as in "unknown variant `AdobeRGB`, expected `SRGB` or `P3`".
Result<vn::ColorGamut> Codec<vn::ColorGamut>::read(Reader& r) {
  auto tag = variant::read_tag(r, kGamutNames, kGamutCarries);
  if (!tag) return std::unexpected(tag.error());
  return static_cast<vn::ColorGamut>(tag->index);
}

void Codec<vn::MessageInit>::write(Writer& w, const vn::MessageInit& v) { kInit.write(w, v); }
Result<vn::MessageInit> Codec<vn::MessageInit>::read(Reader& r) { return kInit.read(r); }
// process_client_msg refuses the Handshake type, so of this pair only write is used here, by
// write_handshake.
void Codec<vn::MessageHandshake>::write(Writer& w, const vn::MessageHandshake& v) { kHandshake.write(w, v); }
Result<vn::MessageHandshake> Codec<vn::MessageHandshake>::read(Reader& r) { return kHandshake.read(r); }
void Codec<vn::MessageStart>::write(Writer& w, const vn::MessageStart& v) { kStart.write(w, v); }
Result<vn::MessageStart> Codec<vn::MessageStart>::read(Reader& r) { return kStart.read(r); }
void Codec<vn::ClientScreenInfo>::write(Writer& w, const vn::ClientScreenInfo& v) { kScreenInfo.write(w, v); }
Result<vn::ClientScreenInfo> Codec<vn::ClientScreenInfo>::read(Reader& r) { return kScreenInfo.read(r); }

}  // namespace sorvik_utils::json::codec
