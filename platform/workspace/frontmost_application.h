// platform/workspace: the frontmost application of the X session, in place of the shared
// workspace's "frontmostApplication". The window manager's _NET_ACTIVE_WINDOW names the window;
// its _NET_WM_PID gives the process, /proc/PID/exe its executable and WM_CLASS its class. The id
// is the desktop-file id (without ".desktop") of the installed entry whose StartupWMClass or
// executable matches, else the executable's name. A watcher thread reads the changes and hands
// each one to the main queue.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/main_queue.h"

namespace platform::workspace {

struct FrontmostApplication {
  std::string id;
  // The desktop entry's name, else the window's class.
  std::string name;
  // The executable, or empty when the process is gone or not readable.
  std::string executable;
  std::uint32_t pid = 0;
  std::string wm_instance;
  std::string wm_class;
  friend bool operator==(const FrontmostApplication&, const FrontmostApplication&) = default;
};

struct DesktopEntry {
  std::string id;
  std::string name;
};

// The installed desktop entries (GIO); a test gives a fixed list instead.
class DesktopEntries {
 public:
  virtual ~DesktopEntries() = default;
  virtual std::optional<DesktopEntry> match(const std::string& wm_instance, const std::string& wm_class,
                                            const std::string& executable) = 0;
};
std::unique_ptr<DesktopEntries> system_desktop_entries();

// The application of a window's process and class; `proc` is where /proc is.
FrontmostApplication resolve_application(std::uint32_t pid, const std::string& wm_instance, const std::string& wm_class,
                                         DesktopEntries& entries,
                                         const std::filesystem::path& proc = "/proc");

class FrontmostWatcher {
 public:
  using Changed = std::function<void(const FrontmostApplication&)>;
  virtual ~FrontmostWatcher() = default;
};

// Watches DISPLAY: `changed` runs on `queue` with the application at once and at each change of
// the active window to another application. An error when the display cannot be opened.
std::expected<std::unique_ptr<FrontmostWatcher>, std::string> x11_frontmost_watcher(
    std::shared_ptr<dispatch::MainQueue> queue, FrontmostWatcher::Changed changed,
    std::unique_ptr<DesktopEntries> entries = system_desktop_entries());

}  // namespace platform::workspace
