// The frontmost application, followed for the rendering front's per-application configuration,
// the units' workarounds for named applications and the tablet's "workspace.frontmost_app": each
// change (the first included) is written there and announced on the workspace's center. On Linux
// the id is the desktop-file id or the executable's name and there is no bundle version, so the
// three named-application predicates, which compare macOS bundle identifiers without case, stay
// false. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_workspace_system.h"
#include "platform/foundation/notification_center.h"
#include "platform/workspace/frontmost_application.h"

namespace app::event_rendering {

class QXFrontmostApp {
 public:
  explicit QXFrontmostApp(std::shared_ptr<runtime_system::TRWorkspaceSystem> workspace);

  // The process's instance: watches DISPLAY on the program's main queue and writes the
  // application's state tree; made at the first call.
  static QXFrontmostApp& sharedFrontmostApp();

  // Posted on the workspace's center once another application is frontmost.
  static constexpr std::string_view DidActivateApplicationNotification =
      "QXFrontmostAppDidActivateApplicationNotification";
  // The center of the workspace's notices, apart from the program's default center.
  static platform::foundation::NotificationCenter& workspaceNotificationCenter();

  // Keeps the watcher that calls runningApplicationDidChange.
  void watch(std::unique_ptr<platform::workspace::FrontmostWatcher> watcher) { watcher_ = std::move(watcher); }
  void runningApplicationDidChange(const platform::workspace::FrontmostApplication& application);

  const std::optional<platform::workspace::FrontmostApplication>& runningApplication() const { return running_; }
  std::optional<std::string> localizedName() const;
  std::optional<std::string> bundleIdentifier() const;
  // The executable.
  std::optional<std::string> path() const;
  std::uint32_t pid() const;
  // None on Linux: programs carry no bundle version there.
  std::optional<std::string> bundleVersion() const { return std::nullopt; }
  std::int64_t majorVersionNumber() const;

  bool isPhotoshop() const { return __isFrontApp("com.adobe.Photoshop"); }
  bool isIllustrator() const { return __isFrontApp("com.adobe.illustrator"); }
  bool isClipStudio() const { return __isFrontApp("jp.co.celsys.CLIPSTUDIOPAINT"); }

  // "<QXFrontmostApp:0x… name vversion id>".
  std::string description() const;

 private:
  bool __isFrontApp(std::string_view bundleIdentifier) const;
  void __updateRuntime();

  std::shared_ptr<runtime_system::TRWorkspaceSystem> workspace_;
  std::optional<platform::workspace::FrontmostApplication> running_;
  std::unique_ptr<platform::workspace::FrontmostWatcher> watcher_;
};

// The integer before the first "." of a version; 0 when there is none.
std::int64_t QXMajorVersionNumber(const std::optional<std::string>& version);

}  // namespace app::event_rendering
