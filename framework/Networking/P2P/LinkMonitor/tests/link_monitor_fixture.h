// What the link monitors' tests share: the interface list (en5 and en6 on USB network drivers,
// en0 on a PCI one, bridge0), a recorder of handler calls, and the monitor threads still alive.
#pragma once

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/Networking/P2P/LinkMonitor/es_network_link_monitor.h"
#include "framework/Networking/P2P/es_network_helper.h"
#include "platform/systemconfiguration/fake_link_table.h"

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

// Threads of this process named as the monitor's queue (the system keeps 15 bytes of a name).
inline std::size_t monitorThreads() {
  std::size_t count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      count += name == std::string("USB Network Link Monitor").substr(0, 15) ? 1 : 0;
    }
    ::closedir(tasks);
  }
  return count;
}

// A thread is listed a moment longer than a join waits for (and a detached one ends just after
// its last call returns); one that keeps running stays listed.
inline bool waitNoMonitorThreads() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (monitorThreads() != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace link_monitor_fixture
