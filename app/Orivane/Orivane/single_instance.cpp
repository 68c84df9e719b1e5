/*
 * Takes the single-instance guard through its C interface and turns the commands it reports into
 * work on the main queue. The guard's callback and deliver_to meet in one Relay under its mutex:
 * commands wait in pending until a queue is set and are posted directly afterwards. The Relay
 * lives on the heap, so the address given to the guard stays good when a SingleInstance is moved.
 */
#include "app/Orivane/Orivane/single_instance.h"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/Foundation/qx_log.h"

namespace app::orivane {

using framework::foundation::QXLog;
using framework::foundation::QXLogLevel;

std::uint16_t guard_port() {
  const char* text = std::getenv("TESSARON_DRENNOR_GUARD_PORT");
  if (text == nullptr) return SORVIK_INSTANCE_GUARD_DEFAULT_PORT;
  const std::string_view value(text);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
  // The whole text must be a number from 1 to 65535: "8000x" stops before the end, "70000" parses
  // but is too large, and an empty value is a parse error. Each falls back to the default port.
  if (error != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535) {
    QXLog(__FILE__, __LINE__, QXLogLevel::Warn, "TESSARON_DRENNOR_GUARD_PORT is not a port: {}", value);
    return SORVIK_INSTANCE_GUARD_DEFAULT_PORT;
  }
  return static_cast<std::uint16_t>(port);
}

bool QXObeysPeerShutDown(bool vexaSecondary, bool debugDoNotQuitPeerApp) {
  return !(vexaSecondary && debugDoNotQuitPeerApp);
}

struct SingleInstance::Relay {
  std::mutex lock;
  std::shared_ptr<platform::dispatch::MainQueue> queue;
  Handlers handlers;
  std::vector<SorvikInstanceGuardCommand> pending;

  // Call with the lock held and the queue set. The handler is copied, since the same command may
  // come again; an empty handler drops the command.
  void post(SorvikInstanceGuardCommand command) {
    auto handler = command == SorvikInstanceGuardWakeUp ? handlers.wake_up : handlers.shut_down;
    if (handler) queue->post(std::move(handler));
  }

  static void receive(void* context, SorvikInstanceGuardCommand command) {
    QXLog(__FILE__, __LINE__, QXLogLevel::Info, "{}", command == SorvikInstanceGuardWakeUp ? "WakeUp" : "ShutDown");
    auto* relay = static_cast<Relay*>(context);
    std::lock_guard guard(relay->lock);
    if (relay->queue) {
      relay->post(command);
    } else {
      relay->pending.push_back(command);
    }
  }
};

std::optional<SingleInstance> SingleInstance::acquire(const std::string& bundle_identifier, std::uint16_t port, bool knock) {
  auto relay = std::make_unique<Relay>();
  sorvik_instance_guard_t* guard = nullptr;
  SorvikInstanceGuardOutcome outcome = SorvikInstanceGuardUnguarded;
  SorvikResult result = sorvik_instance_guard_acquire(&guard, &outcome, bundle_identifier.c_str(), port, knock,
                                                      &Relay::receive, relay.get());
  if (result.code != SorvikResultSuccess) {
    // Start-up goes on whatever the guard says.
    QXLog(__FILE__, __LINE__, QXLogLevel::Warn, "the single-instance guard failed ({}): {}", result.code,
          result.msg != nullptr ? result.msg : "");
    sorvik_string_free(result.msg);
    // A null guard makes holds() answer false, yet the caller still gets an object and can call
    // deliver_to on it.
    return SingleInstance(std::move(relay), nullptr);
  }
  if (outcome == SorvikInstanceGuardAlreadyRunning) return std::nullopt;
  return SingleInstance(std::move(relay), guard);
}

SingleInstance::SingleInstance(std::unique_ptr<Relay> relay, sorvik_instance_guard_t* guard)
    : relay_(std::move(relay)), guard_(guard) {}

// The moved-from object is left with a null guard, so the guard itself is released by one
// destructor only.
SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : relay_(std::move(other.relay_)), guard_(std::exchange(other.guard_, nullptr)) {}

SingleInstance::~SingleInstance() {
  // The guard's thread stops before the relay it calls goes away.
  sorvik_instance_guard_free(guard_);
}

bool SingleInstance::holds() const { return guard_ != nullptr; }

void SingleInstance::deliver_to(std::shared_ptr<platform::dispatch::MainQueue> queue, Handlers handlers) {
  std::lock_guard guard(relay_->lock);
  relay_->queue = std::move(queue);
  relay_->handlers = std::move(handlers);
  // The lock is held throughout, so a command arriving now is posted after the earlier ones. The
  // exchange empties the list, so a later deliver_to does not post them twice.
  for (auto command : std::exchange(relay_->pending, {})) relay_->post(command);
}

}  // namespace app::orivane
