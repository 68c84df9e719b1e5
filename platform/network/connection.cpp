/*
 * Holds what connections share whatever the backend: text forms for errors, states and interface
 * kinds, a default sendInPlace() and the lookup of an interface's kind in sysfs. A state's text is
 * built on its error's text, which NetworkError takes from errno. A backend that does not override
 * sendInPlace() gets it by way of its own send().
 */
#include "platform/network/connection.h"

#include <fmt/format.h>

#include <cstring>

#include "platform/systemconfiguration/network_interfaces.h"

namespace platform::network {

NetworkError NetworkError::fromErrno(int code) { return NetworkError{code, std::strerror(code)}; }

std::string NetworkError::description() const { return fmt::format("POSIXErrorCode(rawValue: {}): {}", code, text); }

std::string ConnectionState::text() const {
  // A waiting or failed state without an error still gets its brackets, as "waiting()".
  const std::string detail = error ? error->description() : std::string();
  switch (kind) {
    case Kind::setup: return "setup";
    case Kind::waiting: return fmt::format("waiting({})", detail);
    case Kind::preparing: return "preparing";
    case Kind::ready: return "ready";
    case Kind::failed: return fmt::format("failed({})", detail);
    case Kind::cancelled: return "cancelled";
  }
  return "setup";
}

void Connection::sendInPlace(std::span<const std::uint8_t> content, const ContentContext& context, bool isComplete,
                             SendFailure onFailure) {
  // send() completes on success too; the wrapper passes on errors alone, and without onFailure the
  // completion stays empty.
  SendCompletion completion;
  if (onFailure) {
    completion = [onFailure = std::move(onFailure)](std::optional<NetworkError> error) {
      if (error) onFailure(*error);
    };
  }
  send(std::vector<std::uint8_t>(content.begin(), content.end()), context, isComplete, std::move(completion));
}

std::string_view textForm(InterfaceType type) {
  switch (type) {
    case InterfaceType::other: return "other";
    case InterfaceType::wifi: return "wifi";
    case InterfaceType::cellular: return "cellular";
    case InterfaceType::wiredEthernet: return "wiredEthernet";
    case InterfaceType::loopback: return "loopback";
  }
  return "other";
}

InterfaceType systemInterfaceType(std::string_view name) {
  if (name == "lo") return InterfaceType::loopback;
  using systemconfiguration::InterfaceKind;
  // Kinds other than Ethernet and Wi-Fi, cellular among them, come out as other.
  switch (systemconfiguration::classify(std::filesystem::path("/sys/class/net") / std::string(name))) {
    case InterfaceKind::Ethernet: return InterfaceType::wiredEthernet;
    case InterfaceKind::IEEE80211: return InterfaceType::wifi;
    default: return InterfaceType::other;
  }
}

}  // namespace platform::network
