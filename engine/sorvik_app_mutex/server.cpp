/*
 * Maps the guard's messages to their wire texts and back through two constant tables, and sends or
 * receives them through the framing functions of the stream layer. Sending goes from enum to text
 * to bytes; decoding checks UTF-8 first and then searches the table. A newcomer's identifier takes
 * a separate path, where bad text becomes an identity value and only a transport failure becomes
 * an error.
 */
#include "sorvik_app_mutex/server.h"

#include <fmt/format.h>

#include "sorvik_utils/escaped_text.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/utf8.h"

namespace sorvik_app_mutex::server {
namespace {

constexpr std::string_view kTarget = "sorvik_app_mutex::server";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The match is exact, case and length included. The flag in the error tells the two failures
// apart: true for bytes that are not UTF-8, false for valid text that the table lacks.
template <typename T, std::size_t N>
std::expected<T, DecodeError> decode(std::span<const std::uint8_t> bytes, const std::pair<T, std::string_view> (&table)[N]) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!sorvik_utils::utf8::is_valid(text)) return std::unexpected(DecodeError{sorvik_utils::utf8::lossy(text), true});
  for (const auto& [value, name] : table) {
    if (name == text) return value;
  }
  return std::unexpected(DecodeError{std::string(text), false});
}

// Rows must stay in the order of the enumerators, because to_data uses the enum value as the row
// index; a swapped row would send the wrong text.
constexpr std::pair<InitMessage, std::string_view> kInitMessages[] = {{InitMessage::Id, "Id"},
                                                                      {InitMessage::Welcome, "Welcome"}};
constexpr std::pair<Command, std::string_view> kCommands[] = {
    {Command::Continue, "Continue"}, {Command::ShutDown, "ShutDown"}, {Command::WakeUp, "WakeUp"}};

}  // namespace

std::string_view to_data(InitMessage message) { return kInitMessages[static_cast<int>(message)].second; }
std::string_view to_data(Command command) { return kCommands[static_cast<int>(command)].second; }

std::expected<InitMessage, DecodeError> init_message_from(std::span<const std::uint8_t> bytes) {
  return decode(bytes, kInitMessages);
}
std::expected<Command, DecodeError> command_from(std::span<const std::uint8_t> bytes) { return decode(bytes, kCommands); }

std::string Error::to_string() const {
  if (const auto* running = std::get_if<InstanceAlreadyRunning>(&kind)) {
    std::string list = "[";
    for (std::size_t i = 0; i < running->holders.size(); ++i) {
      if (i) list += ", ";
      list += '"';
      sorvik_utils::escaped_text::append_escaped(list, running->holders[i], true);
      list += '"';
    }
    list += "]";
    return "there's already a sorvik server running: " + list;
  }
  return "io error: " + std::get<Io>(kind).error.to_string();
}

std::expected<void, IoError> send_msg(int fd, InitMessage message) { return send_data(fd, bytes_of(to_data(message))); }
std::expected<void, IoError> send_msg(int fd, Command command) { return send_data(fd, bytes_of(to_data(command))); }

std::expected<tessa_identity::AppIdentity, IoError> recv_id(int fd, std::span<std::uint8_t> buffer) {
  auto received = recv_data(fd, buffer);
  if (!received) return std::unexpected(received.error());
  // Only the received length is viewed, since bytes beyond it in the caller's buffer are not part
  // of this message.
  const std::string_view text(reinterpret_cast<const char*>(buffer.data()), *received);
  if (!sorvik_utils::utf8::is_valid(text)) {
    std::size_t valid_up_to = 0;
    // Finds the length of the valid prefix for the log by stepping one character at a time, trying
    // 1 to 4 bytes because a UTF-8 character is never longer. For 'c' 'o' 'm' FF FE it takes three
    // one-byte steps, finds no valid length at index 3 and stops there.
    for (bool stepped = true; stepped;) {
      stepped = false;
      for (std::size_t len = 1; len <= 4 && valid_up_to + len <= text.size(); ++len) {
        if (sorvik_utils::utf8::is_valid(text.substr(valid_up_to, len))) {
          valid_up_to += len;
          stepped = true;
          break;
        }
      }
    }
    sorvik_utils::log::error(kTarget, "the new client specified an invalid BundleID: invalid utf-8 sequence from index {}",
                             valid_up_to);
    // Returned as a value, so the caller can tell an unreadable identifier from a failed or
    // timed-out read.
    return tessa_identity::AppIdentity::UnknownTool;
  }
  return tessa_identity::app_identity_from_bundle_id_str(text);
}

}  // namespace sorvik_app_mutex::server
