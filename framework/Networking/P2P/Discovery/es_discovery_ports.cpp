/*
 * Binds the discovery interfaces to the concrete runtime controller and router, and supplies a USB
 * monitor that does nothing. A runtime made here is a wrapper created first and given its
 * controller afterwards; controller reports travel through a weak reference to the wrapper and
 * reach the handler with the wrapper as their subject. The wrapper's controller pointer is its
 * only changing state and sits behind a lock.
 */
#include "framework/Networking/P2P/Discovery/es_discovery_ports.h"

#include <mutex>
#include <utility>

namespace framework::networking::p2p {
namespace {

// Made before its controller, so that a report during the controller's construction already has
// an object to name; the controller is in place before any report is handled off its thread.
class ControllerRuntime final : public ESDiscoveryRuntime {
 public:
  void attach(std::shared_ptr<ESRuntimeController> controller) {
    std::lock_guard guard(lock_);
    controller_ = std::move(controller);
  }
  ESInterface requiredInterface() const override { return required_; }
  // Until the controller is attached, the answer comes from the required interface: usb gives the
  // P2PUSB type and any other value P2PWiFi. A report handled that early can therefore still be
  // matched to the right field.
  sorvik_session_connection_type_t interface() const override {
    const auto held = controller();
    if (held) return held->interface();
    return required_ == ESInterface::usb ? SorvikSessionConnectionTypeP2PUSB : SorvikSessionConnectionTypeP2PWiFi;
  }
  // Before attachment this gives a default-constructed state, so callers need no separate check.
  ESRuntimeControllerState state() const override {
    const auto held = controller();
    return held ? held->state() : ESRuntimeControllerState{};
  }
  std::string description() const override {
    const auto held = controller();
    return held ? held->description() : std::string();
  }
  void clearStateUpdateHandler() override {
    if (const auto held = controller()) held->setStateUpdateHandler(nullptr);
  }
  void stop() override {
    if (const auto held = controller()) held->stop();
  }
  // Nullopt means there is no controller or no coordinator socket yet, which is kept apart from a
  // coordinator that has nothing resolved or resolving. The discovery time-out stops the runtime
  // in either case.
  std::optional<bool> coordinatorFinalizing() override {
    const auto held = controller();
    const auto coordinator = held ? held->coordinatorSocket() : nullptr;
    if (!coordinator) return std::nullopt;
    return coordinator->connector().hasResolvedOrResolvingConnection();
  }
  // Returns a counted copy, so the lock is released before a caller uses the controller. A
  // controller that calls back into this wrapper then cannot deadlock, and it stays alive for the
  // length of the call.
  std::shared_ptr<ESRuntimeController> controller() const override {
    std::lock_guard guard(lock_);
    return controller_;
  }

  explicit ControllerRuntime(ESInterface required) : required_(required) {}

 private:
  const ESInterface required_;
  mutable std::mutex lock_;
  std::shared_ptr<ESRuntimeController> controller_;
};

class RouterBinding final : public ESDiscoveryRouter {
 public:
  explicit RouterBinding(std::shared_ptr<ESRouter> router) : router_(std::move(router)) {}
  void add(const std::shared_ptr<ESDiscoveryRuntime>& runtime) override {
    // A null runtime, or one without a controller, is ignored and the router is not called.
    if (auto controller = runtime ? runtime->controller() : nullptr) router_->add(controller);
  }
  void setupStaticSessionChannels(const sorvik_session_channels_t* channels) override {
    router_->setupStaticSessionChannels(channels);
  }
  void stopAllProcessors() override { router_->stopAllProcessors(); }
  void stopProcessor(ESRouterInterface interface) override { router_->stopProcessor(interface); }

 private:
  std::shared_ptr<ESRouter> router_;
};

// Stands in where there is no USB monitoring: requests do nothing and both questions are answered
// with false, so callers can hold a monitor without testing for null.
class AbsentUSBMonitor final : public ESDiscoveryUSBMonitor {
 public:
  void startMonitoring() override {}
  void stopMonitoring() override {}
  void checkPeerInfo(const sorvik_utils::json::Value&) override {}
  bool supportsP2PUSB() override { return false; }
  bool enabledForCurrentSession() override { return false; }
};

}  // namespace

ESDiscoveryRuntimeMaker controllerRuntimeMaker(ESRuntimeEnvironment environment) {
  // The environment stays inside the returned function, which can be called many times. The record
  // and the handler belong to a single call and are moved on.
  return [environment = std::move(environment)](platform::network::TxtRecord ourTXTRecord, ESInterface requiredInterface,
                                                ESDiscoveryStateHandler handler) -> std::shared_ptr<ESDiscoveryRuntime> {
    auto runtime = std::make_shared<ControllerRuntime>(requiredInterface);
    // The wrapper owns the controller and the controller keeps the handler, so a strong reference
    // here would form a cycle and neither would be freed. During construction the local runtime
    // variable keeps the wrapper alive, so early reports still get through.
    std::weak_ptr<ControllerRuntime> weak = runtime;
    runtime->attach(ESRuntimeController::make(
        std::move(ourTXTRecord), requiredInterface,
        [weak, handler = std::move(handler)](ESRuntimeController&) {
          if (auto self = weak.lock()) handler(self);
        },
        environment));
    return runtime;
  };
}

std::shared_ptr<ESDiscoveryRouter> makeDiscoveryRouter(std::shared_ptr<connectivity::ESHost> host) {
  return std::make_shared<RouterBinding>(ESRouter::make(std::move(host)));
}

std::shared_ptr<ESDiscoveryUSBMonitor> makeAbsentUSBMonitor() { return std::make_shared<AbsentUSBMonitor>(); }

}  // namespace framework::networking::p2p
