// The displays of the machine as the window system reports them: the screen list, the main
// display, and per display its modes, sizes, bounds, rotation and EDID, plus moving a display's
// origin. Displays are named by 32-bit ids. Every call asks the window system afresh; nothing is
// cached. Implementations are safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::coregraphics {

using DisplayId = std::uint32_t;

// Status codes of display operations; 0 is success (the values of the system's CGError).
inline constexpr std::int32_t kSuccess = 0;
inline constexpr std::int32_t kFailure = 1000;
inline constexpr std::int32_t kIllegalArgument = 1001;
inline constexpr std::int32_t kInvalidConnection = 1002;
inline constexpr std::int32_t kCannotComplete = 1004;

// Mode flags (the display-mode IO flags).
inline constexpr std::uint32_t kModeValid = 0x1;
inline constexpr std::uint32_t kModeSafe = 0x2;
inline constexpr std::uint32_t kModeDefault = 0x4;
inline constexpr std::uint32_t kModeInterlaced = 0x40;
inline constexpr std::uint32_t kModeHiDpi = 0x800000;

struct ModeInfo {
  std::size_t pixel_width = 0;
  std::size_t pixel_height = 0;
  std::size_t width = 0;   // points
  std::size_t height = 0;  // points
  double refresh_rate = 0.0;
  std::uint32_t io_flags = 0;
  std::optional<std::string> pixel_encoding;

  bool operator==(const ModeInfo&) const = default;
};

struct Rect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;

  bool operator==(const Rect&) const = default;
};

// One entry of the screen list: its id when it has one, and its localized name.
struct Screen {
  std::optional<DisplayId> id;
  std::string localized_name;
};

class DisplayList {
 public:
  virtual ~DisplayList() = default;

  // Fails (a status code) only when the window system cannot be reached.
  virtual std::optional<std::int32_t> connection_error() = 0;
  virtual std::vector<Screen> screens() = 0;
  // 0 when there is no main display.
  virtual DisplayId main_display_id() = 0;

  virtual std::optional<ModeInfo> current_mode(DisplayId id) = 0;
  // Nothing when the display is unknown.
  virtual std::optional<std::vector<ModeInfo>> all_modes(DisplayId id) = 0;
  virtual std::size_t pixels_wide(DisplayId id) = 0;
  virtual std::size_t pixels_high(DisplayId id) = 0;
  // Millimetres; 0 × 0 for an unknown display.
  virtual std::pair<double, double> screen_size_mm(DisplayId id) = 0;
  virtual Rect bounds(DisplayId id) = 0;
  virtual double rotation(DisplayId id) = 0;  // degrees
  virtual std::uint32_t vendor_number(DisplayId id) = 0;
  virtual std::uint32_t model_number(DisplayId id) = 0;
  virtual std::uint32_t serial_number(DisplayId id) = 0;
  // The EDID bytes the display reported, nothing when it reported none.
  virtual std::optional<std::vector<std::uint8_t>> edid(DisplayId id) = 0;
  // The product name, nothing when the display has none.
  virtual std::optional<std::string> product_name(DisplayId id) = 0;

  // The display `id` mirrors (shows the same as), 0 when none.
  virtual DisplayId mirrors_display(DisplayId id) = 0;

  // A configuration transaction: begin, stage changes, then complete (which applies them all at
  // once) or cancel (which drops them). Each returns a status code. A transaction is per
  // DisplayList object; callers serialise their own transactions.
  virtual std::int32_t begin_configuration() = 0;
  virtual std::int32_t configure_display_origin(DisplayId id, std::int32_t x, std::int32_t y) = 0;
  // `id` shows what `parent` shows; parent 0 ends its mirroring.
  virtual std::int32_t configure_display_mirror_of_display(DisplayId id, DisplayId parent) = 0;
  // `mode` is one of all_modes(id).
  virtual std::int32_t configure_display_with_mode(DisplayId id, const ModeInfo& mode) = 0;
  // 0, 90, 180 or 270 degrees.
  virtual std::int32_t configure_display_rotation(DisplayId id, double degrees) = 0;
  virtual std::int32_t complete_configuration() = 0;
  virtual std::int32_t cancel_configuration() = 0;
};

// The machine's display list: XRandR on the X display named by DISPLAY. One shared instance.
std::shared_ptr<DisplayList> system_display_list();

}  // namespace platform::coregraphics
