/*
 * Converts icon requests and responses between network messages and their JSON payloads, and words
 * the icon errors. On the way in the header's message type picks the struct to parse; on the way
 * out the alternative held by the variant picks the type. Both directions return failures as Error
 * values. The codec functions at the end read and write through the same two record descriptions.
 */
#include "sorvik_services/server/icon/protocol.h"

#include <fmt/format.h>

#include <string_view>

#include "sorvik_net/protocol/channel.h"
#include "sorvik_utils/json/record.h"

namespace sorvik_services_server::icon {

std::string Error::to_string() const {
  // The branch is chosen at compile time for each alternative. The last one takes whatever was not
  // named before it, so a new error kind with a message member would compile and get the send text
  // unless it has its own branch.
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, error_kind::UnknownMessageType>) {
          return fmt::format("the message type {} is not recognized", e.msg_type);
        } else if constexpr (std::is_same_v<E, error_kind::IconNotFound>) {
          return "failed to find icon for the specified executable";
        } else if constexpr (std::is_same_v<E, error_kind::Serialization>) {
          return "icon service serialization error: " + e.message;
        } else {
          return "failed to send request/response: " + e.message;
        }
      },
      kind);
}

}  // namespace sorvik_services_server::icon

namespace sorvik_services_server::icon::protocol {

namespace {

namespace json = sorvik_utils::json;
using sorvik_net::protocol::NetworkMessage;

// Reading and writing share these two numbers; changing one changes what both directions accept
// and send.
constexpr std::uint8_t kRequestType = 0;
constexpr std::uint8_t kResponseType = 1;

// The strings are the JSON keys and the pointers the fields behind them, so a field can be renamed
// in C++ without changing the payload.
constexpr auto kRequest = json::record<IconRequest>("IconRequest", json::member("path", &IconRequest::path),
                                                    json::member("version", &IconRequest::version));
constexpr auto kResponse = json::record<IconResponse>("IconResponse", json::member("path", &IconResponse::path),
                                                      json::member("version", &IconResponse::version),
                                                      json::member("icon", &IconResponse::icon));

// T has to be one of the alternatives of IconNetworkMsg, since the decoded value is returned as
// that variant.
template <typename T>
std::expected<IconNetworkMsg, Error> read_payload(const NetworkMessage& message) {
  const auto payload = message.message_payload_slice();
  // The view carries the payload's length, so the bytes need no terminating zero and are not
  // copied first.
  auto value = json::decode_from<T>(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  if (!value) return std::unexpected(Error{error_kind::Serialization{value.error().text()}});
  return IconNetworkMsg{std::move(*value)};
}

}  // namespace

std::expected<IconNetworkMsg, Error> try_from(NetworkMessage message) {
  switch (message.header.msg_type) {
    case kRequestType:
      return read_payload<IconRequest>(message);
    case kResponseType:
      return read_payload<IconResponse>(message);
    default:
      // The payload is not parsed here: type 7 gives "the message type 7 is not recognized"
      // whatever its bytes are.
      return std::unexpected(Error{error_kind::UnknownMessageType{message.header.msg_type}});
  }
}

std::expected<NetworkMessage, Error> try_into(IconNetworkMsg message) {
  std::string out;
  // Anything that is not a request is labelled a response, so a third alternative would need its
  // own type here.
  const std::uint8_t type = std::holds_alternative<IconRequest>(message) ? kRequestType : kResponseType;
  // An empty result means success; otherwise it holds the error text.
  const auto failure = std::visit([&](const auto& m) { return json::encode_into(out, m); }, message);
  if (failure) return std::unexpected(Error{error_kind::Serialization{*failure}});
  // The header's 16-bit length cannot announce more; a longer icon is refused, not cut.
  if (out.size() > sorvik_net::protocol::kMaxPayloadLen) {
    // Uses the serialization kind, as there is none for size. A payload of exactly the limit still
    // passes.
    return std::unexpected(Error{error_kind::Serialization{
        fmt::format("payload of {} bytes exceeds the message limit of {} bytes", out.size(),
                    sorvik_net::protocol::kMaxPayloadLen)}});
  }
  return NetworkMessage::make(sorvik_net::protocol::Channel::Icon, type,
                              sorvik_net::protocol::Bytes(out.begin(), out.end()));
}

}  // namespace sorvik_services_server::icon::protocol

namespace sorvik_utils::json::codec {

namespace ip = sorvik_services_server::icon::protocol;

// These definitions use descriptions from the unnamed namespace above, so they have to stay in the
// same source file.
void Codec<ip::IconRequest>::write(Writer& w, const ip::IconRequest& v) { ip::kRequest.write(w, v); }
Result<ip::IconRequest> Codec<ip::IconRequest>::read(Reader& r) { return ip::kRequest.read(r); }
void Codec<ip::IconResponse>::write(Writer& w, const ip::IconResponse& v) { ip::kResponse.write(w, v); }
Result<ip::IconResponse> Codec<ip::IconResponse>::read(Reader& r) { return ip::kResponse.read(r); }

}  // namespace sorvik_utils::json::codec
