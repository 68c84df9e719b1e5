/*
 * Follows the application in front and passes each change on. The watcher reports to
 * runningApplicationDidChange, which stores the application, copies it into the workspace's state
 * and then posts the notice. The accessors read the stored value and give none, or pid 0, until a
 * first report arrives.
 */
#include "app/libs/Event/OrivaneRendering/Mac/qx_frontmost_app.h"

#include <fmt/format.h>

#include <charconv>

#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "platform/dispatch/main_queue.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/unicode_case.h"

namespace app::event_rendering {

QXFrontmostApp::QXFrontmostApp(std::shared_ptr<runtime_system::TRWorkspaceSystem> workspace)
    : workspace_(std::move(workspace)) {}

QXFrontmostApp& QXFrontmostApp::sharedFrontmostApp() {
  // Never destroyed: the watcher thread reports to it until the process ends.
  static QXFrontmostApp* shared = [] {
    auto* app = new QXFrontmostApp(runtime_system::TRGlobal::globalSystem().workspace());
    // The callback holds a bare pointer, which is sound only because the instance is never
    // deleted. If no watcher can be made, the instance is still returned and simply knows no
    // application.
    auto watcher = platform::workspace::x11_frontmost_watcher(
        platform::dispatch::main_queue(), [app](const auto& running) { app->runningApplicationDidChange(running); });
    if (watcher)
      app->watch(std::move(*watcher));
    else
      sorvik_utils::log::warn("app::event_rendering::frontmost_app", "the frontmost application is not followed: {}",
                              watcher.error());
    return app;
  }();
  return *shared;
}

platform::foundation::NotificationCenter& QXFrontmostApp::workspaceNotificationCenter() {
  static platform::foundation::NotificationCenter center;
  return center;
}

// The order matters: the stored value and the workspace are updated before the notice goes out, so
// an observer that reads either one sees the new application.
void QXFrontmostApp::runningApplicationDidChange(const platform::workspace::FrontmostApplication& application) {
  running_ = application;
  __updateRuntime();
  workspaceNotificationCenter().postNotificationName(std::string(DidActivateApplicationNotification));
}

void QXFrontmostApp::__updateRuntime() {
  // Without a workspace nothing is written, but the notice is still posted.
  if (!workspace_) return;
  auto app = std::make_shared<runtime_system::TRRuntimeApp>();
  app->localizedName = localizedName();
  app->path = path();
  app->pid = pid();
  app->bundleVersion = bundleVersion();
  app->bundleIdentifier = bundleIdentifier();
  workspace_->setFrontmostApp(app);
}

std::optional<std::string> QXFrontmostApp::localizedName() const {
  return running_ ? std::optional(running_->name) : std::nullopt;
}
std::optional<std::string> QXFrontmostApp::bundleIdentifier() const {
  return running_ ? std::optional(running_->id) : std::nullopt;
}
std::optional<std::string> QXFrontmostApp::path() const {
  // An empty executable counts as unknown, so callers get no path instead of an empty one.
  if (!running_ || running_->executable.empty()) return std::nullopt;
  return running_->executable;
}
std::uint32_t QXFrontmostApp::pid() const { return running_ ? running_->pid : 0; }

std::int64_t QXFrontmostApp::majorVersionNumber() const { return QXMajorVersionNumber(bundleVersion()); }

// Both sides are lowercased, so case never decides; with no application known the answer is false.
bool QXFrontmostApp::__isFrontApp(std::string_view bundleIdentifier) const {
  const auto id = this->bundleIdentifier();
  return id && sorvik_utils::unicode_case::to_lowercase(*id) == sorvik_utils::unicode_case::to_lowercase(bundleIdentifier);
}

std::string QXFrontmostApp::description() const {
  return fmt::format("<QXFrontmostApp:{} {} v{} {}>", fmt::ptr(this), localizedName().value_or("(null)"),
                     bundleVersion().value_or("(null)"), bundleIdentifier().value_or("(null)"));
}

// "24.1.3" gives 24, and a text without a dot is read whole. Parsing stops at the first character
// that is not a digit, so "12b.3" gives 12.
std::int64_t QXMajorVersionNumber(const std::optional<std::string>& version) {
  if (!version) return 0;
  const std::string_view text(*version);
  const std::string_view major = text.substr(0, text.find('.'));
  std::int64_t value = 0;
  // On text with no leading number, or one too large, from_chars leaves value alone, so the result
  // stays 0.
  std::from_chars(major.data(), major.data() + major.size(), value);
  return value;
}

}  // namespace app::event_rendering
