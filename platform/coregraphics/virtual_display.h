// Virtual displays: a display of a given pixel size, millimetres and identity that exists exactly
// as long as its handle. On X11 it is a RandR 1.5 monitor placed right of the present monitors in
// room the screen grows for it (under one server grab); its identity goes into the root property
// _TESSARON_VIRTUAL_DISPLAYS, from which the display list names it (id = the monitor's name atom).
// Releasing the handle deletes the monitor, moves what remains so the desktop starts at 0, 0 again
// (a monitor moved left of the outputs had shifted them right) and gives the screen its size back.
// The termination callback runs on the main queue when the window system ends the display on its
// own. Factories and handles are safe to use from any thread; a recording fake serves the tests.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coregraphics/display_list.h"
#include "platform/dispatch/main_queue.h"

namespace platform::coregraphics {

// The root property listing the virtual displays: per display four 32-bit values, the monitor's
// name atom, the vendor, product and serial numbers.
inline constexpr const char* kVirtualDisplaysProperty = "_TESSARON_VIRTUAL_DISPLAYS";

struct VirtualDisplayDescriptor {
  std::string name;
  std::uint32_t maxPixelsWide = 0;
  std::uint32_t maxPixelsHigh = 0;
  double widthMillimetres = 0.0;
  double heightMillimetres = 0.0;
  std::uint32_t vendorID = 0;
  std::uint32_t productID = 0;
  std::uint32_t serialNum = 0;
};

struct VirtualDisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double refreshRate = 0.0;
  bool operator==(const VirtualDisplayMode&) const = default;
};

struct VirtualDisplaySettings {
  bool hiDPI = false;
  // The first mode is the one the display takes.
  std::vector<VirtualDisplayMode> modes;
};

// A running virtual display; destroying it removes the display.
class VirtualDisplay {
 public:
  virtual ~VirtualDisplay() = default;
  // The display list's id of the display.
  virtual DisplayId displayID() const = 0;
};

// Why a display could not be made: the settings could not be applied (the text says why).
struct VirtualDisplayFailure {
  std::string reason;
};

// Why a display cannot be made with these settings whatever the window system (no first mode of
// some size), or nothing; one rule for the X11 factory and its fake.
inline std::optional<VirtualDisplayFailure> unusable_settings(const VirtualDisplaySettings& settings) {
  if (settings.modes.empty() || settings.modes.front().width == 0 || settings.modes.front().height == 0) {
    return VirtualDisplayFailure{"no display mode to apply"};
  }
  return std::nullopt;
}

class VirtualDisplayFactory {
 public:
  using Termination = std::function<void(const std::string& reason)>;
  virtual ~VirtualDisplayFactory() = default;
  // `terminated` is posted to the main queue at most once, only while the handle lives.
  virtual std::expected<std::unique_ptr<VirtualDisplay>, VirtualDisplayFailure> create(
      const VirtualDisplayDescriptor& descriptor, const VirtualDisplaySettings& settings, Termination terminated) = 0;
};

// The X server named by `display_name` (empty: DISPLAY); its terminations go to `main_queue`.
std::shared_ptr<VirtualDisplayFactory> x11_virtual_display_factory(
    std::string display_name = {}, std::shared_ptr<dispatch::MainQueue> main_queue = nullptr);

// The fake: records what it was asked to make, refuses settings the X11 factory refuses (checked
// against it) and fails when told to, and ends a live display on request as the window system
// would.
class RecordingVirtualDisplayFactory final : public VirtualDisplayFactory {
 public:
  struct Made {
    VirtualDisplayDescriptor descriptor;
    VirtualDisplaySettings settings;
  };
  explicit RecordingVirtualDisplayFactory(std::shared_ptr<dispatch::MainQueue> main_queue = nullptr);

  std::expected<std::unique_ptr<VirtualDisplay>, VirtualDisplayFailure> create(
      const VirtualDisplayDescriptor& descriptor, const VirtualDisplaySettings& settings,
      Termination terminated) override;

  // The next creations fail with `reason` (empty: they succeed).
  void failWith(std::string reason);
  std::vector<Made> made() const;
  // Displays alive now.
  std::size_t liveCount() const;
  // Ends the live display `id` as the window system would: its callback is posted.
  void terminate(DisplayId id, const std::string& reason);

 private:
  class Handle;
  struct Live {
    DisplayId id;
    Termination terminated;
  };
  void release(DisplayId id);

  std::shared_ptr<dispatch::MainQueue> mainQueue_;
  mutable std::mutex lock_;
  std::string failure_;
  std::vector<Made> made_;
  std::vector<Live> live_;
  DisplayId nextID_ = 0x7000;
};

}  // namespace platform::coregraphics
