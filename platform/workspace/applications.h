// The session's applications, in place of the shared workspace's running applications, the
// Dock's list and launching: installed desktop entries (GIO), the running ones from the window
// manager's _NET_CLIENT_LIST (each window's pid and WM_CLASS matched to an entry), GNOME's
// "favorite-apps" when that setting exists, the default handler of "inode/directory" as the file
// manager, and launching an entry with g_app_info_launch (no shell). Main thread, except that the
// change notices come from a watcher thread through the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/main_queue.h"

namespace platform::workspace {

struct ApplicationEntry {
  // None when the entry has no desktop-file id (a file outside the applications folders).
  std::optional<std::string> id;
  std::string name;
  // NoDisplay or Hidden: not shown in menus.
  bool background = false;
};

struct RunningApplication {
  std::uint32_t pid = 0;
  // The matching entry's file, or empty when no entry matches.
  std::string entryPath;
};

// Ends the notices when released.
class ApplicationsWatch {
 public:
  virtual ~ApplicationsWatch() = default;
};

class Applications {
 public:
  virtual ~Applications() = default;
  // The desktop entry in the file; none when it is no readable entry.
  virtual std::optional<ApplicationEntry> entryAtPath(const std::string& path) = 0;
  // The running applications, in the window manager's order (one per process).
  virtual std::vector<RunningApplication> runningApplications() = 0;
  // Entry files of the favourites, in their order.
  virtual std::vector<std::string> favoritePaths() = 0;
  virtual std::optional<std::string> fileManagerPath() = 0;
  // Starts the entry; false (logged by the caller) when it cannot be started.
  virtual bool launch(const std::string& path) = 0;
  // `changed` runs on `queue` when an application window appears or goes; null without a display.
  virtual std::unique_ptr<ApplicationsWatch> watchRunningApplications(std::shared_ptr<dispatch::MainQueue> queue,
                                                                     std::function<void()> changed) = 0;
};

std::shared_ptr<Applications> system_applications();

}  // namespace platform::workspace

namespace platform::workspace {
// Opens the address with the user's default handler for its scheme (GIO, no shell).
bool open_url(const std::string& url);
// The installed desktop entry file of a desktop-file id ("org.kde.krita.desktop"); none when absent.
std::optional<std::string> application_path_for_id(const std::string& desktop_id);
}  // namespace platform::workspace
