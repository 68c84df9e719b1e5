// The product display as a display of this computer. VXVirtualVexaDisplay holds a configuration
// and, while the display exists, the platform's handle (dropping it removes the display); the
// window system may end it on its own, which its termination callback (main queue) records.
// VXVirtualDisplayRegistry keeps the one current display: enabling replaces it, disabling removes
// it. `currentDisplay` may be read from any thread while a task thread replaces it (a lock; readers
// share the object); enable and disable are serialised among themselves.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "app/libs/Vexa/VirtualDisplay/vx_result.h"
#include "app/libs/Vexa/VirtualDisplay/vx_virtual_display_configuration.h"
#include "platform/coregraphics/ns_screen.h"
#include "platform/coregraphics/virtual_display.h"

namespace app::vexa {

class VXVirtualVexaDisplay : public std::enable_shared_from_this<VXVirtualVexaDisplay> {
 public:
  VXVirtualVexaDisplay(std::shared_ptr<const VXVirtualDisplayConfiguration> configuration,
                       framework::foundation::QXLogSink log = {});

  const std::shared_ptr<const VXVirtualDisplayConfiguration>& configuration() const { return configuration_; }
  bool hasVirtualDisplay() const;
  // 0 without a system display.
  std::uint32_t displayID() const;
  // The screen of `displayID`, none without one.
  std::optional<platform::coregraphics::NSScreen> screen() const;

  // alreadyEnabled when it has a display; failedToApplySettings when the platform refuses.
  std::optional<VXVirtualDisplayError> enable(platform::coregraphics::VirtualDisplayFactory& factory);
  // Drops the system display; false when there was none.
  bool release();

 private:
  void terminated(const std::string& reason);

  std::shared_ptr<const VXVirtualDisplayConfiguration> configuration_;
  framework::foundation::QXLogWriter log_;
  mutable std::mutex lock_;
  std::unique_ptr<platform::coregraphics::VirtualDisplay> virtualDisplay_;
};

class VXVirtualDisplayRegistry {
 public:
  // The process's registry over the X server's virtual displays.
  static VXVirtualDisplayRegistry& shared();

  explicit VXVirtualDisplayRegistry(std::shared_ptr<platform::coregraphics::VirtualDisplayFactory> factory,
                                    framework::foundation::QXLogSink log = {});

  std::shared_ptr<VXVirtualVexaDisplay> currentDisplay() const;
  // The current display's system display id; none without a current display or its system display.
  std::optional<std::uint32_t> currentDisplayID() const;
  void setCurrentDisplay(std::shared_ptr<VXVirtualVexaDisplay> display);

  VXResult enableDisplayWithConfig(std::shared_ptr<const VXVirtualDisplayConfiguration> configuration);
  VXResult disableDisplay();

 private:
  VXResult disableLocked();

  std::shared_ptr<platform::coregraphics::VirtualDisplayFactory> factory_;
  framework::foundation::QXLogSink sink_;
  framework::foundation::QXLogWriter log_;
  std::mutex operations_;
  mutable std::mutex current_;
  std::shared_ptr<VXVirtualVexaDisplay> currentDisplay_;
};

}  // namespace app::vexa
