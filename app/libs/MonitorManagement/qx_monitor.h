// MonitorManagement: this computer's online displays with their registry services, and their
// hardware brightness read, saved as a snapshot and restored. Nothing in the application calls
// it yet. Brightness goes through platform/iokit's display parameters (the built-in panel's
// backlight; external displays are unreadable and so never in a snapshot). Main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/Foundation/qx_log_sink.h"
#include "platform/coregraphics/display_list.h"
#include "platform/dispatch/main_queue.h"
#include "platform/iokit/display_parameters/display_parameters.h"

namespace app::monitor_management {

// Empty fields take the program's own.
struct QXMonitorEnvironment {
  std::shared_ptr<platform::coregraphics::DisplayList> displays;
  std::shared_ptr<const platform::iokit::DisplayParameters> parameters;
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  framework::foundation::QXLogSink log;
};

class QXMonitor {
 public:
  QXMonitor(std::optional<std::string> displayName, std::uint32_t displayID, std::uint32_t servicePort,
            std::shared_ptr<const QXMonitorEnvironment> environment = nullptr);

  const std::optional<std::string>& displayName() const { return displayName_; }
  std::uint32_t displayID() const { return displayID_; }
  std::uint32_t servicePort() const { return servicePort_; }

  // 0 to 1; none (logged) when it cannot be read.
  std::optional<float> currentBrightness() const;
  bool setBrightness(float brightness) const;

  friend bool operator==(const QXMonitor& a, const QXMonitor& b) {
    return a.displayName_ == b.displayName_ && a.displayID_ == b.displayID_;
  }

 private:
  std::optional<std::string> displayName_;
  std::uint32_t displayID_ = 0;
  std::uint32_t servicePort_ = 0;
  std::shared_ptr<const QXMonitorEnvironment> environment_;
};

struct QXMonitorHash {
  std::size_t operator()(const QXMonitor& m) const;
};
using QXMonitorBrightnessSnapshot = std::unordered_map<QXMonitor, float, QXMonitorHash>;

class QXMonitorManager {
 public:
  static QXMonitorManager& shared();
  explicit QXMonitorManager(QXMonitorEnvironment environment = {});

  // None (logged) when the displays cannot be listed. At most 64.
  std::optional<std::vector<QXMonitor>> allMonitors() const;
  std::optional<QXMonitorBrightnessSnapshot> monitorBrightnessSnapshot() const;
  void restoreMonitorBrightnessSnapshot(const QXMonitorBrightnessSnapshot& snapshot) const;
  void restoreMonitorBrightnessSnapshot(QXMonitorBrightnessSnapshot snapshot, std::chrono::duration<double> delay) const;

  // The entry whose vendor, product and serial (0 when the entry has none) equal the display's;
  // 0 when none.
  static std::uint32_t IOServicePortFromCGDisplayID(std::uint32_t displayID, platform::coregraphics::DisplayList& list,
                                                    const std::vector<platform::iokit::DisplayRegistryEntry>& registry);

 private:
  std::shared_ptr<const QXMonitorEnvironment> environment_;
  framework::foundation::QXLogWriter log_;
};

}  // namespace app::monitor_management
