// Display reconfiguration reports: the window system tells each registered callback, once per
// changed display, which kinds of change happened (the change-summary flags below). A source
// calls its callbacks on its own event thread, one after another; a registration is an RAII
// handle whose destruction waits for a running call of its callback and prevents later ones.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/coregraphics/display_list.h"

namespace platform::coregraphics {

// Change-summary flags (the values of the system's display change summary flags).
inline constexpr std::uint32_t kDisplayBeginConfigurationFlag = 1u << 0;
inline constexpr std::uint32_t kDisplayMovedFlag = 1u << 1;
inline constexpr std::uint32_t kDisplaySetMainFlag = 1u << 2;
inline constexpr std::uint32_t kDisplaySetModeFlag = 1u << 3;
inline constexpr std::uint32_t kDisplayAddFlag = 1u << 4;
inline constexpr std::uint32_t kDisplayRemoveFlag = 1u << 5;
inline constexpr std::uint32_t kDisplayEnabledFlag = 1u << 8;
inline constexpr std::uint32_t kDisplayDisabledFlag = 1u << 9;
inline constexpr std::uint32_t kDisplayMirrorFlag = 1u << 10;
inline constexpr std::uint32_t kDisplayUnMirrorFlag = 1u << 11;
inline constexpr std::uint32_t kDisplayDesktopShapeChangedFlag = 1u << 12;

struct ReconfigurationReport {
  DisplayId display = 0;
  std::uint32_t flags = 0;
  bool operator==(const ReconfigurationReport&) const = default;
};

using ReconfigurationCallback = std::function<void(DisplayId display, std::uint32_t flags)>;

// Keeps one callback registered while it lives. Move-only; an empty handle holds nothing.
class ReconfigurationRegistration {
 public:
  ReconfigurationRegistration() = default;
  explicit ReconfigurationRegistration(std::function<void()> release) : release_(std::move(release)) {}
  ReconfigurationRegistration(ReconfigurationRegistration&& other) noexcept;
  ReconfigurationRegistration& operator=(ReconfigurationRegistration&& other) noexcept;
  ReconfigurationRegistration(const ReconfigurationRegistration&) = delete;
  ReconfigurationRegistration& operator=(const ReconfigurationRegistration&) = delete;
  ~ReconfigurationRegistration() { reset(); }

  // Unregisters now. May be called from inside the callback itself.
  void reset();

 private:
  std::function<void()> release_;
};

class ReconfigurationEvents {
 public:
  virtual ~ReconfigurationEvents() = default;
  // The callback runs on the source's event thread until the handle is gone.
  [[nodiscard]] virtual ReconfigurationRegistration register_callback(ReconfigurationCallback callback) = 0;
};

// The machine's reconfiguration reports: XRandR events of the X display named by DISPLAY,
// read by one thread for the whole process. One shared instance, created on first use.
std::shared_ptr<ReconfigurationEvents> system_reconfiguration_events();

}  // namespace platform::coregraphics
