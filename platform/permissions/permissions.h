// What the desktop allows the application to do, asked afresh on every call: capture the screen,
// post pointer and key input, post pen pressure. A missing permission comes with the fix to show.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform::permissions {

struct Check {
  bool granted = false;
  // What the user can do about it; empty when granted.
  std::string fix;
  friend bool operator==(const Check&, const Check&) = default;
};

inline constexpr const char* kScreenCaptureFix =
    "Run Tessaron Drennor in an X11 session whose display offers the MIT-SHM extension; Wayland sessions "
    "without X are not supported.";
inline constexpr const char* kInputPostingFix =
    "Run Tessaron Drennor on an X11 display that offers the XTEST extension.";
inline constexpr const char* kPressureFix =
    "Allow your user to write /dev/uinput (for example with a udev rule giving the input group access) for "
    "pen pressure and tilt.";

Check granted();
Check missing(std::string fix);

class Permissions {
 public:
  virtual ~Permissions() = default;
  virtual Check screen_capture() = 0;
  virtual Check input_posting() = 0;
  virtual Check pressure() = 0;
};

// Asks the X display named `display` (DISPLAY when none) and the uinput device at `uinput`.
std::unique_ptr<Permissions> x11_permissions(std::optional<std::string> display = std::nullopt,
                                             std::filesystem::path uinput = "/dev/uinput");

}  // namespace platform::permissions
