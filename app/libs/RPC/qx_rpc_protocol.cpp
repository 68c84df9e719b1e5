/*
 * Holds what both ends of a call share: finding a method by selector, deriving its type string,
 * testing an argument's kind and building the errors.
 */
#include "app/libs/RPC/qx_rpc_protocol.h"

#include <fmt/format.h>

namespace app::rpc {

// Two arguments and a completion give "v@:@@@?". The kinds do not show in it, so they need is_kind
// as well.
std::string QXRPCMethod::typeString() const {
  std::string types = "v@:";
  for (std::size_t i = 0; i < arguments.size(); ++i) types += "@";
  if (completion) types += "@?";
  return types;
}

// The first entry wins if a selector occurs twice. The pointer leads into `methods` and is good
// only while that table lives unchanged.
const QXRPCMethod* QXRPCProtocol::method(std::string_view selector) const {
  for (const auto& entry : methods) {
    if (entry.selector == selector) return &entry;
  }
  return nullptr;
}

bool is_kind(const sorvik_utils::json::Value& value, QXRPCArgumentKind kind) {
  const auto& data = value.data();
  switch (kind) {
    case QXRPCArgumentKind::Text:
      return value.as_string() != nullptr;
    case QXRPCArgumentKind::Number:
      return std::holds_alternative<bool>(data) || std::holds_alternative<std::uint64_t>(data) ||
             std::holds_alternative<std::int64_t>(data) || std::holds_alternative<double>(data);
    case QXRPCArgumentKind::Dictionary:
      return value.as_object() != nullptr;
    case QXRPCArgumentKind::Array:
      return value.as_array() != nullptr;
  }
  return false;
}

// A code outside the list leaves the description empty; `subject` is ignored where the text has no
// place for it.
platform::foundation::QXError rpc_error(QXRPCErrorCode code, std::string_view subject) {
  std::string description;
  switch (code) {
    case QXRPCErrorNoConnection:
      description = "No connection";
      break;
    case QXRPCErrorInvalidMessage:
      description = "Invalid message, not enough element";
      break;
    case QXRPCErrorNoRegisteredObject:
      description = fmt::format("Attempted to message registered name {} but was nil", subject);
      break;
    case QXRPCErrorUnrecognizedSelector:
      description = fmt::format("Does not recognize selector {}", subject);
      break;
    case QXRPCErrorDisconnected:
      description = "Disconnected";
      break;
  }
  return {std::string(kQXRPCErrorDomain), code, std::move(description)};
}

}  // namespace app::rpc
