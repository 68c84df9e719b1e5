// ESDiscoveryManager: one P2P Wi-Fi and one P2P USB runtime at most, each made when discovery
// starts and given up at its first state report; and the discovery time-out.
//
// Threading: the two runtime fields live only on the serial queue "P2P Discovery Processing"
// (every start, report, stop, delayed restart and time-out check runs there, in the order it was
// asked for); the time-out's timer lives only on the main queue. Whether a runtime is held is
// mirrored for the main queue's time-out scheduling. stopAll() and description() wait for the
// queue (from another thread), so nothing the queue runs may wait for their callers. Queued work
// holds the manager weakly.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>

#include "framework/Networking/Connectivity/API/es_host.h"
#include "framework/Networking/P2P/Discovery/es_discovery_ports.h"
#include "platform/dispatch/cancellable.h"
#include "platform/dispatch/serial_queue.h"

namespace framework::networking::p2p {

class ESDiscoveryRuntimeDelegate {
 public:
  virtual ~ESDiscoveryRuntimeDelegate() = default;
  virtual void runtimeStateDidUpdate(const std::shared_ptr<ESDiscoveryRuntime>& runtime) = 0;
};

class ESDiscoveryManager : public std::enable_shared_from_this<ESDiscoveryManager> {
 public:
  static constexpr std::string_view queueLabel = "P2P Discovery Processing";
  static constexpr std::chrono::milliseconds timeoutInterval{10000};

  enum class InterfaceOption { all = 0, wifi = 1, usb = 2 };
  static InterfaceOption optionOf(ESInterface interface) {
    return interface == ESInterface::usb ? InterfaceOption::usb : InterfaceOption::wifi;
  }

  // What the discovery manager consults of its owner and the host.
  struct Environment {
    std::shared_ptr<connectivity::ESHost> host;
    ESDiscoveryRuntimeMaker makeRuntime;
    std::function<bool()> isP2PEnabled;
    std::function<bool()> supportsP2PUSB;
    std::function<bool()> hasActiveUSBInterface;
    std::shared_ptr<platform::dispatch::DispatchClock> clock;  // empty: the steady clock
  };

  static std::shared_ptr<ESDiscoveryManager> make(Environment environment);
  ~ESDiscoveryManager();
  ESDiscoveryManager(const ESDiscoveryManager&) = delete;
  ESDiscoveryManager& operator=(const ESDiscoveryManager&) = delete;

  void setDelegate(std::weak_ptr<ESDiscoveryRuntimeDelegate> delegate);
  // Whether a runtime is held (as last seen on the queue).
  bool isRunning() const { return running_.load(); }
  void start(InterfaceOption option);
  // The USB start alone (its own gates), queued.
  void startUSB();
  // Runs `task` on the queue once `delay` has passed, unless the manager is gone by then.
  void after(std::chrono::milliseconds delay, std::function<void()> task);
  void stopAll();
  // Stops and forgets the USB runtime, if any; queued.
  void stopUSBDiscovery();
  // The controllers' reports; handled on the queue.
  void handleRuntimeStateUpdate(const std::shared_ptr<ESDiscoveryRuntime>& runtime);
  void scheduleDiscoveryTimeout();
  void cancelDiscoveryTimeout();
  // "<0x…>\nP2PWiFi Discovery: <state or nil>\nP2PUSB Discover: <state or nil>".
  std::string description() const;

  const std::shared_ptr<platform::dispatch::SerialQueue>& processingQueue() const { return queue_; }

  struct Passkey {
    explicit Passkey() = default;
  };
  ESDiscoveryManager(Passkey, Environment environment);

 private:
  // On the queue.
  void startWiFiDiscovery();
  void startUSBDiscovery();
  void stopAllOnQueue();
  void handleOnQueue(const std::shared_ptr<ESDiscoveryRuntime>& runtime);
  void discoveryTimeoutCheck();
  std::shared_ptr<ESDiscoveryRuntime> makeRuntime(platform::network::TxtRecord record, ESInterface interface);
  std::optional<platform::network::TxtRecord> ourTXTRecord();
  void mirror();
  // On the main queue.
  void scheduleOnMain();
  void cancelOnMain();

  const Environment environment_;
  std::shared_ptr<platform::dispatch::SerialQueue> queue_;
  mutable std::mutex delegateLock_;
  std::weak_ptr<ESDiscoveryRuntimeDelegate> delegate_;

  std::shared_ptr<ESDiscoveryRuntime> wifiDiscovery_;  // queue only
  std::shared_ptr<ESDiscoveryRuntime> usbDiscovery_;   // queue only
  std::atomic<bool> running_{false};
  // Main queue only. Kept after it fired, so that one time-out is scheduled until a cancel.
  std::optional<platform::dispatch::Cancellable> discoveryTimeoutTimer_;
};

}  // namespace framework::networking::p2p
