// The capture-region controller as the video service and its main thread use it: the client's
// screen in, the selection, monitor and target size out, a monitor switch and the retina mode. The
// service never holds the controller itself, only the controller lock (ControllerLock), which it
// shares with the capturer and the server manager; `with` holds that lock for one function. State
// lock before controller lock, always.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "sorvik_orivane/shared.h"
#include "sorvik_utils/client_info.h"
#include "sorvik_utils/display.h"
#include "sorvik_utils/geometry/rect.h"
#include "sorvik_utils/host.h"
#include "sorvik_utils/sync/mutex.h"

namespace sorvik_services_server::video {

using sorvik_utils::client_info::ClientInfo;
using sorvik_utils::client_info::TargetSize;
using HostRect = sorvik_utils::geometry::rect::Rect<sorvik_utils::host::HostSpace>;
using sorvik_utils::sync::PoisonError;

// The controller's failure to switch monitors, by its display text ("monitor not found").
struct ControllerError {
  std::string message;
};

class RegionController {
 public:
  virtual ~RegionController() = default;
  // Stores the client's screen and recomputes the selection and the target size for it.
  virtual void update_client_info(const ClientInfo& info) = 0;
  virtual HostRect selection() const = 0;
  virtual std::uint32_t monitor_id() const = 0;
  virtual TargetSize target_size() const = 0;
  // The capture width and height in pixels: the target size times its scale, rounded up.
  virtual sorvik_utils::display::DisplaySize capture_size() const = 0;
  // Nothing changes on failure.
  virtual std::expected<void, ControllerError> update_monitor_id(std::uint32_t id) = 0;
  virtual void set_retina_mode(bool on) = 0;
};

class ControllerLock {
 public:
  virtual ~ControllerLock() = default;
  // Runs `f` under the controller lock; a poisoned lock is reported without calling it. A throwing
  // `f` poisons the lock.
  virtual std::expected<void, PoisonError> with(const std::function<void(RegionController&)>& f) const = 0;
};

using SharedController = std::shared_ptr<const ControllerLock>;

// The server's one controller behind its own lock.
SharedController orivane_controller(sorvik_orivane::SharedOrivane orivane);

}  // namespace sorvik_services_server::video
