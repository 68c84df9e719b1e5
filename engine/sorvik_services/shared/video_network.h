// The video channel's set-up messages (channel 5): the tablet's Init, Start and ClientResize, read
// by `process_client_msg`, and the Mac's Handshake, written by `write_handshake`. Each payload is
// one compact JSON object; the message type byte says which.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "sorvik_net/protocol/network_message.h"
#include "sorvik_utils/client.h"
#include "sorvik_utils/geometry/size.h"
#include "sorvik_utils/host.h"
#include "sorvik_utils/json/codec.h"

namespace sorvik_services_shared::video_network {

enum class VideoMessageType : std::uint8_t { Init = 0, Handshake = 1, Start = 2, ClientResize = 3 };

enum class ColorGamut : std::uint8_t { SRGB = 0, P3 = 1 };

using ClientSize = sorvik_utils::geometry::size::Size<sorvik_utils::client::ClientSpace>;
using HostSize = sorvik_utils::geometry::size::Size<sorvik_utils::host::HostSpace>;

struct MessageInit {
  ClientSize size;
  float scale = 0.0f;
  ColorGamut color_gamut = ColorGamut::SRGB;
  friend bool operator==(const MessageInit&, const MessageInit&) = default;
};

struct MessageHandshake {
  HostSize size;
  float scale = 0.0f;
  std::string config;  // the tile codec's quantisation-table JSON, carried as one JSON string
  friend bool operator==(const MessageHandshake&, const MessageHandshake&) = default;
};

struct MessageStart {
  bool success = false;
  friend bool operator==(const MessageStart&, const MessageStart&) = default;
};

struct ClientScreenInfo {
  ClientSize size;
  float scale = 0.0f;
  friend bool operator==(const ClientScreenInfo&, const ClientScreenInfo&) = default;
};

// Init, Start or ClientResize.
using ClientVideoMessage = std::variant<MessageInit, MessageStart, ClientScreenInfo>;

struct InvalidMessage {
  std::uint8_t msg_type = 0;
  friend bool operator==(const InvalidMessage&, const InvalidMessage&) = default;
};
struct ProtocolError {
  sorvik_utils::json::ReadError error;
  friend bool operator==(const ProtocolError&, const ProtocolError&) = default;
};

struct VideoServiceError {
  std::variant<InvalidMessage, ProtocolError> kind;
  // "Invalid message type: 4" / "Error processing JSON in protocol: missing field `size` at ...".
  std::string to_string() const;
  friend bool operator==(const VideoServiceError&, const VideoServiceError&) = default;
};

// Reads one stream message of channel 5 from the tablet. A Handshake (the Mac's own type) and any
// type above 3 are refused; so is a payload that is not UTF-8 or not the type's JSON shape.
std::expected<ClientVideoMessage, VideoServiceError> process_client_msg(sorvik_net::protocol::NetworkMessage message);

// Appends the compact JSON of `handshake`; the caller sends it as type 1 on channel 5.
void write_handshake(std::string& out, const MessageHandshake& handshake);

}  // namespace sorvik_services_shared::video_network

namespace sorvik_utils::json::codec {

template <>
struct Codec<sorvik_services_shared::video_network::ColorGamut> {
  static void write(Writer& w, sorvik_services_shared::video_network::ColorGamut v);
  static Result<sorvik_services_shared::video_network::ColorGamut> read(Reader& r);
};

#define SORVIK_VIDEO_NETWORK_CODEC(T)                \
  template <>                                        \
  struct Codec<sorvik_services_shared::video_network::T> { \
    static void write(Writer& w, const sorvik_services_shared::video_network::T& v); \
    static Result<sorvik_services_shared::video_network::T> read(Reader& r); \
  };
SORVIK_VIDEO_NETWORK_CODEC(MessageInit)
SORVIK_VIDEO_NETWORK_CODEC(MessageHandshake)
SORVIK_VIDEO_NETWORK_CODEC(MessageStart)
SORVIK_VIDEO_NETWORK_CODEC(ClientScreenInfo)
#undef SORVIK_VIDEO_NETWORK_CODEC

}  // namespace sorvik_utils::json::codec
