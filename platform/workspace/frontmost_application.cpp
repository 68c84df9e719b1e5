/*
 * Turns a pid and the two parts of WM_CLASS into one application record, reading the executable's
 * path first because the entry match takes it as its third clue.
 */
#include "platform/workspace/frontmost_application.h"

#include <system_error>

namespace platform::workspace {

FrontmostApplication resolve_application(std::uint32_t pid, const std::string& wm_instance, const std::string& wm_class,
                                         DesktopEntries& entries, const std::filesystem::path& proc) {
  FrontmostApplication app;
  app.pid = pid;
  app.wm_instance = wm_instance;
  app.wm_class = wm_class;
  if (pid != 0) {
    std::error_code error;
    // With the error argument a vanished or unreadable process leaves the executable empty instead
    // of throwing.
    const auto exe = std::filesystem::read_symlink(proc / std::to_string(pid) / "exe", error);
    if (!error) app.executable = exe.string();
  }
  if (auto entry = entries.match(wm_instance, wm_class, app.executable)) {
    app.id = entry->id;
    app.name = entry->name.empty() ? wm_class : entry->name;
    return app;
  }
  // Without an entry, "/usr/bin/sleep" gives the id "sleep"; with no executable either, the
  // window's instance serves.
  app.id = !app.executable.empty() ? std::filesystem::path(app.executable).filename().string() : wm_instance;
  app.name = wm_class;
  return app;
}

}  // namespace platform::workspace
