// The guard's vocabulary: the first message on a new connection, the instructions to clients, the
// guard's error, and the two operations the guard runs on a connection. A message's text is its
// variant's name. The knocking side decodes the messages; the guard only sends them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sorvik_app_mutex/stream.h"
#include "tessa_identity/app_identity.h"

namespace sorvik_app_mutex::server {

enum class InitMessage { Id, Welcome };
enum class Command { Continue, ShutDown, WakeUp };

std::string_view to_data(InitMessage message);
std::string_view to_data(Command command);

// A received message that is not one of the expected texts: the text, lossily decoded when the
// bytes are not UTF-8.
struct DecodeError {
  std::string text;
  bool invalid_utf8 = false;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

std::expected<InitMessage, DecodeError> init_message_from(std::span<const std::uint8_t> bytes);
std::expected<Command, DecodeError> command_from(std::span<const std::uint8_t> bytes);

struct InstanceAlreadyRunning {
  std::vector<std::string> holders;
};
struct Io {
  IoError error;
};

// "there's already a sorvik server running: [\"a\", \"b\"]" or "io error: <text>".
struct Error {
  std::variant<InstanceAlreadyRunning, Io> kind;
  std::string to_string() const;
};

std::expected<void, IoError> send_msg(int fd, InitMessage message);
std::expected<void, IoError> send_msg(int fd, Command command);

// One message read into `buffer` and read as a bundle identifier: `UnknownTool` for text that is
// not UTF-8 (logged) or not a bundle identifier of the family.
std::expected<tessa_identity::AppIdentity, IoError> recv_id(int fd, std::span<std::uint8_t> buffer);

}  // namespace sorvik_app_mutex::server
