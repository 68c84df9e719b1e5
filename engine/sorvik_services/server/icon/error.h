// The icon service's errors with their display texts.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace sorvik_services_server::icon {

namespace error_kind {
struct UnknownMessageType {
  std::uint8_t msg_type = 0;
  friend bool operator==(const UnknownMessageType&, const UnknownMessageType&) = default;
};
struct IconNotFound {
  friend bool operator==(const IconNotFound&, const IconNotFound&) = default;
};
struct Serialization {
  std::string message;  // the JSON reader's or writer's text
  friend bool operator==(const Serialization&, const Serialization&) = default;
};
struct Send {
  std::string message;  // the transport's send error
  friend bool operator==(const Send&, const Send&) = default;
};
}  // namespace error_kind

struct Error {
  std::variant<error_kind::UnknownMessageType, error_kind::IconNotFound, error_kind::Serialization, error_kind::Send>
      kind;
  std::string to_string() const;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace sorvik_services_server::icon
