// A display list answered from stored displays, recording every origin change it is asked for.
// For tests of code that enumerates or moves displays. Its transactions refuse what the XRandR
// list refuses (checked against it); unlike it, completed origins are kept as given, negative
// ones included, with no shift of the desktop to 0, 0. Thread-safe.
#pragma once

#include <mutex>
#include <vector>

#include "platform/coregraphics/display_list.h"
#include "platform/coregraphics/display_transaction.h"

namespace platform::coregraphics {

struct FakeDisplay {
  Screen screen;  // its id (when it has one) and name as the screen list gives them
  DisplayId id = 0;
  std::optional<ModeInfo> current_mode;
  std::optional<std::vector<ModeInfo>> modes;
  std::size_t pixels_wide = 0;
  std::size_t pixels_high = 0;
  std::pair<double, double> size_mm{0.0, 0.0};
  Rect bounds;
  double rotation = 0.0;
  std::uint32_t vendor_number = 0;
  std::uint32_t model_number = 0;
  std::uint32_t serial_number = 0;
  std::optional<std::vector<std::uint8_t>> edid;
  std::optional<std::string> product_name;
};

struct OriginChange {
  DisplayId id;
  std::int32_t x, y;
  bool operator==(const OriginChange&) const = default;
};

class RecordingDisplayList final : public DisplayList {
 public:
  RecordingDisplayList() = default;
  RecordingDisplayList(std::vector<FakeDisplay> displays, DisplayId main_id);

  void set_displays(std::vector<FakeDisplay> displays, DisplayId main_id);
  void set_connection_error(std::optional<std::int32_t> status);
  // Statuses that the three configuration steps return (all kSuccess at first).
  void set_configuration_statuses(std::int32_t begin, std::int32_t configure, std::int32_t complete);
  // Origin changes applied by completed transactions, in order.
  std::vector<OriginChange> applied() const;
  std::vector<std::string> calls() const;  // names of the configuration steps called, in order
  // Every change applied by completed transactions, in order.
  std::vector<StagedChange> applied_changes() const;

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
  std::vector<LaidOutDisplay> layout() const;  // with mutex_ held
  std::int32_t stage(const char* call, StagedChange change);
  const FakeDisplay* find(DisplayId id) const;  // with mutex_ held

  mutable std::mutex mutex_;
  std::vector<FakeDisplay> displays_;
  DisplayId main_id_ = 0;
  std::optional<std::int32_t> connection_error_;
  std::int32_t begin_status_ = kSuccess, configure_status_ = kSuccess, complete_status_ = kSuccess;
  bool in_transaction_ = false;
  std::vector<OriginChange> applied_;
  std::vector<StagedChange> staged_, applied_changes_;
  std::vector<std::string> calls_;
};

}  // namespace platform::coregraphics
