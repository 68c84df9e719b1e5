// Link and IPv4 address changes as the kernel's routing netlink announces them (libnl-route-3),
// read on one named thread of their own and handed to a callback there, in the kernel's order.
// Shared by the watchers built on it (Wi-Fi reachability; USB network links). Destroying the
// object stops and joins its thread, so it must not be destroyed from its own callback.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/systemconfiguration/network_interfaces.h"

namespace platform::systemconfiguration {

// A link appeared or changed (RTM_NEWLINK), or went away.
struct LinkEvent {
  bool removed = false;
  int index = 0;
  std::string name;
  unsigned flags = 0;  // IFF_UP, IFF_RUNNING, ...
};

// An IPv4 address was added to or removed from an interface.
struct AddressEvent {
  bool removed = false;
  int index = 0;
  std::string interface;  // the address's label: its interface's name
  IpAddress address;
  std::uint8_t prefix = 0;
};

// The kernel dropped events (the socket's buffer ran over): whoever keeps state reads it afresh.
struct EventsLost {};

using NetlinkEvent = std::variant<LinkEvent, AddressEvent, EventsLost>;

class NetlinkEvents {
 public:
  using Handler = std::function<void(const NetlinkEvent& event)>;

  // Subscribed before it returns: every change after this call is reported. A sentence when the
  // netlink socket cannot be opened.
  static std::expected<std::unique_ptr<NetlinkEvents>, std::string> open(std::string threadName, Handler handler);

  ~NetlinkEvents();
  NetlinkEvents(const NetlinkEvents&) = delete;
  NetlinkEvents& operator=(const NetlinkEvents&) = delete;

  struct State;  // the reader's own; defined with it

 private:
  explicit NetlinkEvents(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::systemconfiguration
