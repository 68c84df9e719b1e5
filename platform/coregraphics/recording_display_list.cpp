#include "platform/coregraphics/recording_display_list.h"

namespace platform::coregraphics {

RecordingDisplayList::RecordingDisplayList(std::vector<FakeDisplay> displays, DisplayId main_id)
    : displays_(std::move(displays)), main_id_(main_id) {}

void RecordingDisplayList::set_displays(std::vector<FakeDisplay> displays, DisplayId main_id) {
  std::lock_guard lock(mutex_);
  displays_ = std::move(displays);
  main_id_ = main_id;
}

void RecordingDisplayList::set_connection_error(std::optional<std::int32_t> status) {
  std::lock_guard lock(mutex_);
  connection_error_ = status;
}

void RecordingDisplayList::set_configuration_statuses(std::int32_t begin, std::int32_t configure,
                                                      std::int32_t complete) {
  std::lock_guard lock(mutex_);
  begin_status_ = begin;
  configure_status_ = configure;
  complete_status_ = complete;
}

std::vector<OriginChange> RecordingDisplayList::applied() const {
  std::lock_guard lock(mutex_);
  return applied_;
}

std::vector<std::string> RecordingDisplayList::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

const FakeDisplay* RecordingDisplayList::find(DisplayId id) const {
  for (const auto& d : displays_) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

std::optional<std::int32_t> RecordingDisplayList::connection_error() {
  std::lock_guard lock(mutex_);
  return connection_error_;
}

std::vector<Screen> RecordingDisplayList::screens() {
  std::lock_guard lock(mutex_);
  std::vector<Screen> out;
  for (const auto& d : displays_) out.push_back(d.screen);
  return out;
}

DisplayId RecordingDisplayList::main_display_id() {
  std::lock_guard lock(mutex_);
  return main_id_;
}

#define SORVIK_FAKE_FIELD(type, method, field, fallback) \
  type RecordingDisplayList::method(DisplayId id) {        \
    std::lock_guard lock(mutex_);                          \
    const FakeDisplay* d = find(id);                       \
    return d ? d->field : fallback;                        \
  }

SORVIK_FAKE_FIELD(std::optional<ModeInfo>, current_mode, current_mode, std::nullopt)
SORVIK_FAKE_FIELD(std::optional<std::vector<ModeInfo>>, all_modes, modes, std::nullopt)
SORVIK_FAKE_FIELD(std::size_t, pixels_wide, pixels_wide, 0)
SORVIK_FAKE_FIELD(std::size_t, pixels_high, pixels_high, 0)
SORVIK_FAKE_FIELD(Rect, bounds, bounds, Rect{})
SORVIK_FAKE_FIELD(double, rotation, rotation, 0.0)
SORVIK_FAKE_FIELD(std::uint32_t, vendor_number, vendor_number, 0)
SORVIK_FAKE_FIELD(std::uint32_t, model_number, model_number, 0)
SORVIK_FAKE_FIELD(std::uint32_t, serial_number, serial_number, 0)
SORVIK_FAKE_FIELD(std::optional<std::vector<std::uint8_t>>, edid, edid, std::nullopt)
SORVIK_FAKE_FIELD(std::optional<std::string>, product_name, product_name, std::nullopt)
#undef SORVIK_FAKE_FIELD

std::pair<double, double> RecordingDisplayList::screen_size_mm(DisplayId id) {
  std::lock_guard lock(mutex_);
  const FakeDisplay* d = find(id);
  return d ? d->size_mm : std::pair<double, double>{0.0, 0.0};
}

std::int32_t RecordingDisplayList::begin_configuration() {
  std::lock_guard lock(mutex_);
  calls_.push_back("begin");
  staged_.clear();
  return begin_status_;
}

std::int32_t RecordingDisplayList::configure_display_origin(DisplayId id, std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mutex_);
  calls_.push_back("configure");
  if (configure_status_ == kSuccess) staged_.push_back({id, x, y});
  return configure_status_;
}

std::int32_t RecordingDisplayList::complete_configuration() {
  std::lock_guard lock(mutex_);
  calls_.push_back("complete");
  if (complete_status_ != kSuccess) return complete_status_;
  for (const auto& c : staged_) {
    applied_.push_back(c);
    for (auto& d : displays_) {
      if (d.id == c.id) {
        d.bounds.x = c.x;
        d.bounds.y = c.y;
      }
    }
  }
  staged_.clear();
  return kSuccess;
}

}  // namespace platform::coregraphics
