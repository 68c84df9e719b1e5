// Whether this machine's local Wi-Fi is reachable: an interface of kind IEEE80211 holds an IPv4
// address. The watcher follows link and address changes through NetlinkEvents and calls back on
// each change of the answer, on its own thread; a recording fake is driven by hand. Callbacks are
// set before start; stop() returns once no callback runs any longer.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/systemconfiguration/network_interfaces.h"

namespace platform::systemconfiguration {

class WifiReachability {
 public:
  using Callback = std::function<void()>;
  virtual ~WifiReachability() = default;
  virtual void setCallbacks(Callback reachable, Callback unreachable) = 0;
  // False when changes cannot be watched (the answer is then read afresh on every ask).
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual bool isReachable() const = 0;
};

// The rule itself.
bool wifi_reachable(const std::vector<NetworkInterface>& interfaces, const std::vector<InterfaceAddress>& addresses);

// The kernel's answer, with interface kinds read from `root` (a sysfs-like tree, as copy_all).
std::shared_ptr<WifiReachability> make_wifi_reachability(std::filesystem::path root = "/");

}  // namespace platform::systemconfiguration
