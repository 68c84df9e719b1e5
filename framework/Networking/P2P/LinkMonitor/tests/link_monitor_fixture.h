// What the link monitors' tests share: the interface list (en5 and en6 on USB network drivers,
// en0 on a PCI one, bridge0), a recorder of handler calls, and the monitor threads still alive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/Networking/P2P/LinkMonitor/es_network_link_monitor.h"
#include "framework/Networking/P2P/es_network_helper.h"
#include "platform/systemconfiguration/fake_link_table.h"
#include "tests/support/process_threads.h"

namespace link_monitor_fixture {

using framework::networking::p2p::ESLinkMonitorEnvironment;
using framework::networking::p2p::ESNetworkHelper;
using framework::networking::p2p::ESNetworkInterface;
using framework::networking::p2p::ESNetworkInterfaces;

inline ESNetworkInterface withDriver(std::string name, std::string driver) {
  ESNetworkInterface entry;
  entry.bsdName = std::move(name);
  entry.interface = "Ethernet";
  entry.ioPathMatch = std::vector<std::string>{"/sys/devices/" + entry.bsdName};
  entry.driver = std::move(driver);
  return entry;
}

// The helper's USB pick over a fixed system list, so the USB driver rule is the helper's own.
inline ESLinkMonitorEnvironment fakeLinks(const std::shared_ptr<platform::systemconfiguration::FakeLinkTable>& table) {
  ESNetworkHelper::Sources sources;
  sources.system = [] {
    ESNetworkInterface bridge;
    bridge.bsdName = "bridge0";
    return std::optional<ESNetworkInterfaces>(ESNetworkInterfaces{
        withDriver("en0", "e1000e"), withDriver("en5", "cdc_ncm"), withDriver("en6", "cdc_ether"), bridge});
  };
  ESLinkMonitorEnvironment environment;
  environment.stores = table->stores();
  environment.usbNetworkInterfaces = [sources] { return ESNetworkHelper("/nonexistent", sources).usbNetworkInterfaces(); };
  return environment;
}

// Collects what a handler is given, from any thread.
template <typename T>
class Calls {
 public:
  void add(T value) {
    std::lock_guard hold(lock_);
    calls_.push_back(std::move(value));
    changed_.notify_all();
  }
  std::vector<T> all() const {
    std::lock_guard hold(lock_);
    return calls_;
  }
  bool waitFor(std::size_t count) const {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(5), [&] { return calls_.size() >= count; });
  }
  bool waitUntil(const std::function<bool(const T&)>& found) const {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] {
      for (const auto& call : calls_) {
        if (found(call)) return true;
      }
      return false;
    });
  }
  void clear() {
    std::lock_guard hold(lock_);
    calls_.clear();
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<T> calls_;
};

// A joined thread stays listed a moment (and a detached one ends just after its last call
// returns); one that keeps running stays listed.
inline bool waitNoMonitorThreads() {
  return test_support::threadCountOnceSettled(0, "USB Network Link Monitor", std::chrono::seconds(5)) == 0;
}

}  // namespace link_monitor_fixture
