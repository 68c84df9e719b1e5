// Watches the link state of every network interface and hands each change, as one result per
// changed key, to a handler on the monitor's own thread "USB Network Link Monitor"; answers on
// demand whether any USB network interface has an active link. The thread never keeps the monitor
// alive: releasing the last owner stops monitoring and joins the thread. A monitor starts at most
// once. start() and stop() from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/Networking/P2P/es_network_helper.h"
#include "platform/systemconfiguration/link_watcher.h"

namespace framework::networking::p2p {

// Where links and USB interfaces are read; the defaults are the system's.
struct ESLinkMonitorEnvironment {
  platform::systemconfiguration::LinkStores stores = platform::systemconfiguration::netlink_link_stores();
  std::function<ESNetworkInterfaces()> usbNetworkInterfaces = [] { return ESNetworkHelper().usbNetworkInterfaces(); };
};

class ESNetworkLinkMonitor : public std::enable_shared_from_this<ESNetworkLinkMonitor> {
 public:
  enum class ActiveState : std::uint8_t { yes = 0, no = 1, unknown = 2 };

  struct InterfaceLinkType {
    enum class Kind : std::uint8_t { other, usb, bridge, unknown };
    Kind kind = Kind::unknown;
    std::string name;  // for `other` only

    static InterfaceLinkType other(std::string name) { return {Kind::other, std::move(name)}; }
    static InterfaceLinkType usb() { return {Kind::usb, {}}; }
    static InterfaceLinkType bridge() { return {Kind::bridge, {}}; }
    static InterfaceLinkType unknown() { return {Kind::unknown, {}}; }
    friend bool operator==(const InterfaceLinkType&, const InterfaceLinkType&) = default;
  };

  struct InterfaceLinkResult {
    std::optional<std::string> bsdName;
    ActiveState activeState = ActiveState::unknown;
    InterfaceLinkType interfaceType;
    friend bool operator==(const InterfaceLinkResult&, const InterfaceLinkResult&) = default;
  };

  struct StorePropertyKey {
    static constexpr std::string_view active = "Active";
  };

  using LinkMonitorHandler = std::function<void(const std::vector<InterfaceLinkResult>& results)>;

  using Environment = ESLinkMonitorEnvironment;

  static std::shared_ptr<ESNetworkLinkMonitor> create(LinkMonitorHandler linkMonitorHandler, Environment environment = {});
  ~ESNetworkLinkMonitor();
  ESNetworkLinkMonitor(const ESNetworkLinkMonitor&) = delete;
  ESNetworkLinkMonitor& operator=(const ESNetworkLinkMonitor&) = delete;

  // Returns at once; monitoring starts on the monitor's thread unless stop() came first.
  void start();
  // Ends monitoring, or the start still pending, and joins the thread (unless called on it).
  void stop();
  bool isRunning() const;

  bool isAnyUSBLinkActive() const;
  // Without a store a temporary one is opened.
  static bool isAnyUSBLinkActive(platform::systemconfiguration::LinkStore* store, const Environment& environment = {});
  static std::optional<InterfaceLinkResult> firstActiveUSBLink(const std::vector<InterfaceLinkResult>& results);

  // One result per key, in order, to the handler; keys without a value are skipped.
  void handleChangedKeys(platform::systemconfiguration::LinkStore& store, const std::vector<std::string>& keys);

  // The <name> of "State:/Network/Interface/<name>/Link"; none for any other key.
  static std::optional<std::string> interfaceName(std::string_view key);

  struct Core;  // what the monitor and its thread share; defined with them

 private:
  ESNetworkLinkMonitor(LinkMonitorHandler linkMonitorHandler, Environment environment);
  // The monitor's thread: it holds what the monitor shares with it, never the monitor.
  static void monitor(const std::shared_ptr<Core>& core);

  std::shared_ptr<Core> core_;
};

// Text forms: the case names ("yes", "usb", "other(dummy0)"), and a result's three fields.
std::string_view toString(ESNetworkLinkMonitor::ActiveState state);
std::string toString(const ESNetworkLinkMonitor::InterfaceLinkType& type);
std::string toString(const ESNetworkLinkMonitor::InterfaceLinkResult& result);

}  // namespace framework::networking::p2p
