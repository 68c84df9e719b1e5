// The display list of an X server through XRandR: one display per connected output that drives a
// CRTC, named by the output's XID, then the virtual displays (x11_virtual_monitors.h). Points equal
// pixels. The connection is opened on first use and shared under a lock; when no server is
// reachable every query answers as for no displays.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coregraphics/display_list.h"
#include "platform/coregraphics/display_transaction.h"

namespace platform::coregraphics {

class XrandrDisplayList final : public DisplayList {
 public:
  // `display_name` empty: the DISPLAY environment variable.
  explicit XrandrDisplayList(std::string display_name = {});
  ~XrandrDisplayList() override;
  XrandrDisplayList(const XrandrDisplayList&) = delete;
  XrandrDisplayList& operator=(const XrandrDisplayList&) = delete;

  std::optional<std::int32_t> connection_error() override;
  std::vector<Screen> screens() override;
  DisplayId main_display_id() override;
  std::optional<ModeInfo> current_mode(DisplayId id) override;
  std::optional<std::vector<ModeInfo>> all_modes(DisplayId id) override;
  std::size_t pixels_wide(DisplayId id) override;
  std::size_t pixels_high(DisplayId id) override;
  std::pair<double, double> screen_size_mm(DisplayId id) override;
  Rect bounds(DisplayId id) override;
  double rotation(DisplayId id) override;
  std::uint32_t vendor_number(DisplayId id) override;
  std::uint32_t model_number(DisplayId id) override;
  std::uint32_t serial_number(DisplayId id) override;
  std::optional<std::vector<std::uint8_t>> edid(DisplayId id) override;
  std::optional<std::string> product_name(DisplayId id) override;
  std::int32_t begin_configuration() override;
  std::int32_t configure_display_origin(DisplayId id, std::int32_t x, std::int32_t y) override;
  std::int32_t complete_configuration() override;
  DisplayId mirrors_display(DisplayId id) override;
  std::int32_t configure_display_mirror_of_display(DisplayId id, DisplayId parent) override;
  std::int32_t configure_display_with_mode(DisplayId id, const ModeInfo& mode) override;
  std::int32_t configure_display_rotation(DisplayId id, double degrees) override;
  std::int32_t cancel_configuration() override;

 private:
  struct Connection;
  // Stages `change` after `valid` accepted it, inside a transaction.
  template <typename Valid>
  std::int32_t stage(StagedChange change, Valid valid);
  Connection* connect();  // with mutex_ held
  // Vendor, product and serial number of a listed virtual display.
  std::optional<std::array<std::uint32_t, 3>> virtual_identity(DisplayId id);

  std::mutex mutex_;
  std::string display_name_;
  Connection* connection_ = nullptr;
  bool in_transaction_ = false;
  std::vector<StagedChange> pending_;
};

}  // namespace platform::coregraphics
