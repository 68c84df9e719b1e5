// The application's hold on the single-instance guard. Instructions from later copies ("WakeUp",
// "ShutDown") arrive on the guard's thread, possibly before the main queue exists; they are kept
// until the queue is handed over and then run there, in order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/main_queue.h"
#include "sorvik/instance_guard.h"

namespace app::orivane {

// The guard's port: "TESSARON_DRENNOR_GUARD_PORT" when it holds a port number (for tests), else
// the default one.
std::uint16_t guard_port();

// Whether a running copy obeys a sibling's "ShutDown": always, but for the display product's
// second-Mac application while the debug switch "DebugDoNotQuitPeerApp" is on. A launch always
// knocks, so the switch never lets two copies of one edition run on the same ports.
bool QXObeysPeerShutDown(bool vexaSecondary, bool debugDoNotQuitPeerApp);

class SingleInstance {
 public:
  struct Handlers {
    std::function<void()> wake_up;
    std::function<void()> shut_down;
  };

  // None when a copy of the same edition is running (it was woken up). Otherwise the process goes
  // on, holding the guard or, when the port stayed with another process, without it.
  static std::optional<SingleInstance> acquire(const std::string& bundle_identifier, std::uint16_t port, bool knock);

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  ~SingleInstance();

  bool holds() const;
  // From now on each instruction runs its handler on `queue`; those that came earlier are posted now.
  void deliver_to(std::shared_ptr<platform::dispatch::MainQueue> queue, Handlers handlers);

  struct Relay;

 private:
  SingleInstance(std::unique_ptr<Relay> relay, sorvik_instance_guard_t* guard);

  std::unique_ptr<Relay> relay_;
  sorvik_instance_guard_t* guard_ = nullptr;
};

}  // namespace app::orivane
