/*
 * Answers display queries from stored values and plays configuration transactions in memory. After
 * begin_configuration, the configure calls collect changes in staged_; complete_configuration
 * plans them against the current layout and writes the result to displays_, while
 * cancel_configuration drops them. Queries, setters and steps lock one mutex, directly or through
 * stage, and the private find and layout expect it held. Preset statuses make a chosen step fail.
 */
#include "platform/coregraphics/recording_display_list.h"

#include <utility>

namespace platform::coregraphics {

RecordingDisplayList::RecordingDisplayList(std::vector<FakeDisplay> displays, DisplayId main_id)
    : displays_(std::move(displays)), main_id_(main_id) {}

// Replaces the displays and the main id alone: an open transaction, the preset statuses and the
// recorded history carry on.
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

// The pointer leads into displays_ and is good only while mutex_ stays held, since set_displays
// replaces the contents.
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

// Defines a query that looks the display up under the lock and returns the fallback for an unknown
// id.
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
  // The comma in the pair type would split it into two macro arguments, so this query is spelled
  // out.
  std::lock_guard lock(mutex_);
  const FakeDisplay* d = find(id);
  return d ? d->size_mm : std::pair<double, double>{0.0, 0.0};
}

std::int32_t RecordingDisplayList::begin_configuration() {
  std::lock_guard lock(mutex_);
  calls_.push_back("begin");
  // Changes left by a transaction that was neither completed nor cancelled are dropped here, even
  // when begin then fails.
  staged_.clear();
  // With any other preset status no transaction opens, and later steps are refused with
  // kIllegalArgument.
  in_transaction_ = begin_status_ == kSuccess;
  return begin_status_;
}

std::int32_t RecordingDisplayList::stage(const char* call, StagedChange change) {
  std::lock_guard lock(mutex_);
  // Logged before the checks, so calls() lists refused steps too.
  calls_.push_back(call);
  // As the window system refuses them: outside a transaction, for a display it does not have, a
  // mirror of itself or of an unknown display, a rotation that is no right angle.
  if (!in_transaction_ || find(std::visit([](const auto& c) { return c.id; }, change)) == nullptr) return kIllegalArgument;
  if (const auto* mirror = std::get_if<StagedMirror>(&change);
      mirror != nullptr && mirror->parent != 0 && (mirror->parent == mirror->id || find(mirror->parent) == nullptr)) {
    return kIllegalArgument;
  }
  // The comparison is exact, so 360 and -90 are refused as well as 45.
  if (const auto* turn = std::get_if<StagedRotation>(&change);
      turn != nullptr && turn->degrees != 0.0 && turn->degrees != 90.0 && turn->degrees != 180.0 && turn->degrees != 270.0) {
    return kIllegalArgument;
  }
  // The refusals above win over the preset status; when that is a failure the change is not
  // staged, but the transaction stays open.
  if (configure_status_ == kSuccess) staged_.push_back(std::move(change));
  return configure_status_;
}

std::int32_t RecordingDisplayList::configure_display_origin(DisplayId id, std::int32_t x, std::int32_t y) {
  return stage("configure", StagedOrigin{id, x, y});
}

std::int32_t RecordingDisplayList::configure_display_mirror_of_display(DisplayId id, DisplayId parent) {
  return stage("mirror", StagedMirror{id, parent});
}

std::int32_t RecordingDisplayList::configure_display_with_mode(DisplayId id, const ModeInfo& mode) {
  return stage("mode", StagedMode{id, mode});
}

std::int32_t RecordingDisplayList::configure_display_rotation(DisplayId id, double degrees) {
  return stage("rotation", StagedRotation{id, degrees});
}

std::vector<LaidOutDisplay> RecordingDisplayList::layout() const {
  std::vector<LaidOutDisplay> out;
  for (const auto& d : displays_) out.push_back({d.id, d.bounds, d.current_mode, d.rotation});
  return out;
}

DisplayId RecordingDisplayList::mirrors_display(DisplayId id) {
  std::lock_guard lock(mutex_);
  // No mirror link is stored: the parent is worked out from the present layout on each call.
  return mirror_parent_in(layout(), id);
}

std::int32_t RecordingDisplayList::complete_configuration() {
  std::lock_guard lock(mutex_);
  calls_.push_back("complete");
  // The transaction ends here whatever follows, so a failed completion needs a new begin.
  if (!std::exchange(in_transaction_, false)) return kIllegalArgument;
  if (complete_status_ != kSuccess) return complete_status_;
  const auto staged = std::exchange(staged_, {});
  // Fake displays keep the coordinates they are given, negative ones included.
  auto plan = plan_configuration(layout(), staged, false);
  // The plan was made from a copy, so a refused one leaves the displays as they were.
  if (!plan) return plan.error();
  // Index i pairs a display with its plan entry, which relies on the plan keeping the order and
  // number of layout().
  for (std::size_t i = 0; i < displays_.size(); ++i) {
    displays_[i].bounds = plan->displays[i].bounds;
    displays_[i].current_mode = plan->displays[i].mode;
    displays_[i].rotation = plan->displays[i].rotation;
  }
  // A new mode is the display's new pixel size, as the window system then reports it.
  for (const auto& c : staged) {
    const auto* mode = std::get_if<StagedMode>(&c);
    if (mode == nullptr) continue;
    // Staged modes are taken in order, so with two for the same display the last one sets the
    // pixel size.
    for (auto& d : displays_) {
      if (d.id != mode->id) continue;
      d.pixels_wide = mode->mode.pixel_width;
      d.pixels_high = mode->mode.pixel_height;
    }
  }
  for (const auto& c : staged) {
    // Origins are logged as requested, not as planned, and go into both histories; other changes
    // go into applied_changes_ alone.
    if (const auto* origin = std::get_if<StagedOrigin>(&c)) applied_.push_back(OriginChange{origin->id, origin->x, origin->y});
    applied_changes_.push_back(c);
  }
  return kSuccess;
}

std::int32_t RecordingDisplayList::cancel_configuration() {
  std::lock_guard lock(mutex_);
  calls_.push_back("cancel");
  staged_.clear();
  // With no transaction open staged_ is still cleared, but the call reports kIllegalArgument.
  return std::exchange(in_transaction_, false) ? kSuccess : kIllegalArgument;
}

std::vector<StagedChange> RecordingDisplayList::applied_changes() const {
  std::lock_guard lock(mutex_);
  return applied_changes_;
}

}  // namespace platform::coregraphics
