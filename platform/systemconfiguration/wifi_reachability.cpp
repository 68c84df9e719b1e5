/*
 * Answers whether a Wi-Fi interface holds an IPv4 address, and once started keeps that answer
 * current from netlink events. An event leads to a fresh reading of interfaces and addresses; if
 * the result differs from the stored one, the matching callback runs on the reader's thread. While
 * no subscription is held, the question is answered by a direct reading. The lock guards the
 * callbacks and the subscription, while the stored answer is atomic.
 */
#include "platform/systemconfiguration/wifi_reachability.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "platform/systemconfiguration/netlink_events.h"

namespace platform::systemconfiguration {

bool wifi_reachable(const std::vector<NetworkInterface>& interfaces, const std::vector<InterfaceAddress>& addresses) {
  return std::any_of(interfaces.begin(), interfaces.end(), [&](const NetworkInterface& ni) {
    return ni.kind == InterfaceKind::IEEE80211 &&
           std::any_of(addresses.begin(), addresses.end(),
                       [&](const InterfaceAddress& a) { return !a.address.v6 && a.interface == ni.bsd_name; });
  });
}

namespace {

class NetlinkWifiReachability : public WifiReachability {
 public:
  explicit NetlinkWifiReachability(std::filesystem::path root) : root_(std::move(root)) {}
  // Ends the reader before the members its callback uses are destroyed.
  ~NetlinkWifiReachability() override { stop(); }

  void setCallbacks(Callback reachable, Callback unreachable) override {
    std::lock_guard guard(lock_);
    onReachable_ = std::move(reachable);
    onUnreachable_ = std::move(unreachable);
  }

  bool start() override {
    std::lock_guard guard(lock_);
    if (events_) return true;
    // Subscribed first, so that no change between the first reading and the watch is missed.
    auto events = NetlinkEvents::open("Wi-Fi reachability", [this](const NetlinkEvent&) { reevaluate(); });
    if (!events) return false;
    reachable_.store(readNow());
    events_ = std::move(*events);
    return true;
  }

  void stop() override {
    std::unique_ptr<NetlinkEvents> events;
    {
      std::lock_guard guard(lock_);
      // Emptying events_ under the lock makes isReachable() read directly again and lets start()
      // subscribe anew; a second stop() finds nothing to end.
      events = std::move(events_);
    }
    events.reset();  // joins the reader outside the lock its callbacks take
  }

  bool isReachable() const override {
    {
      std::lock_guard guard(lock_);
      if (events_) return reachable_.load();
    }
    return readNow();
  }

 private:
  bool readNow() const {
    const auto addresses = interface_addresses();
    // Addresses that cannot be read count as unreachable.
    return addresses && wifi_reachable(copy_all(root_), *addresses);
  }

  // On the reader's thread: every event may change the answer, and a lost one may have.
  void reevaluate() {
    const bool now = readNow();
    // Stores and compares in one step: false to true goes on to a callback, true to true ends
    // here.
    if (reachable_.exchange(now) == now) return;
    Callback call;
    {
      std::lock_guard guard(lock_);
      // Copied under the lock but called outside it, so a callback may itself ask isReachable(),
      // which takes the same lock.
      call = now ? onReachable_ : onUnreachable_;
    }
    if (call) call();
  }

  const std::filesystem::path root_;
  mutable std::mutex lock_;
  std::atomic<bool> reachable_{false};
  Callback onReachable_;
  Callback onUnreachable_;
  std::unique_ptr<NetlinkEvents> events_;
};

}  // namespace

std::shared_ptr<WifiReachability> make_wifi_reachability(std::filesystem::path root) {
  return std::make_shared<NetlinkWifiReachability>(std::move(root));
}

}  // namespace platform::systemconfiguration
