// The icon channel's messages (channel 8): a request for the icon of an application on the Mac
// (type 0) and the answer (type 1), each one compact JSON object.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "sorvik_net/protocol/network_message.h"
#include "sorvik_services/server/icon/error.h"
#include "sorvik_utils/json/codec.h"

namespace sorvik_services_server::icon::protocol {

struct IconRequest {
  std::string path;                    // the executable or application whose icon is wanted
  std::optional<std::string> version;  // null on the wire when absent
  friend bool operator==(const IconRequest&, const IconRequest&) = default;
};

struct IconResponse {
  std::string path;
  std::optional<std::string> version;
  std::string icon;  // Base64 text of PNG data, as the application's icon service fills it
  friend bool operator==(const IconResponse&, const IconResponse&) = default;
};

// Request or Response.
using IconNetworkMsg = std::variant<IconRequest, IconResponse>;

std::expected<IconNetworkMsg, Error> try_from(sorvik_net::protocol::NetworkMessage message);
// A response whose JSON does not fit one message (65,535 bytes) is refused with `Serialization`.
std::expected<sorvik_net::protocol::NetworkMessage, Error> try_into(IconNetworkMsg message);

}  // namespace sorvik_services_server::icon::protocol

namespace sorvik_utils::json::codec {

template <>
struct Codec<sorvik_services_server::icon::protocol::IconRequest> {
  static void write(Writer& w, const sorvik_services_server::icon::protocol::IconRequest& v);
  static Result<sorvik_services_server::icon::protocol::IconRequest> read(Reader& r);
};

template <>
struct Codec<sorvik_services_server::icon::protocol::IconResponse> {
  static void write(Writer& w, const sorvik_services_server::icon::protocol::IconResponse& v);
  static Result<sorvik_services_server::icon::protocol::IconResponse> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec
