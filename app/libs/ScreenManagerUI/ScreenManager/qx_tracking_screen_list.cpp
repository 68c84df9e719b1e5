/*
 * Answers display questions from two places: screens, main display and bounds come from a snapshot
 * under a mutex, while the remaining calls go straight to the list that the source returns at that
 * moment. The first question fills the snapshot, and a reconfiguration report empties it again.
 * The report callback and the readers share only the State object, so the callback does not need
 * the list itself to be alive.
 */
#include "app/libs/ScreenManagerUI/ScreenManager/qx_tracking_screen_list.h"

namespace app::screen_manager_ui {

using platform::coregraphics::DisplayId;
using platform::coregraphics::ModeInfo;
using platform::coregraphics::Rect;
using platform::coregraphics::Screen;

std::shared_ptr<QXTrackingScreenList> QXTrackingScreenList::create(
    Source source, std::shared_ptr<platform::coregraphics::ReconfigurationEvents> events) {
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<QXTrackingScreenList> list(new QXTrackingScreenList(std::move(source)));
  list->events_ = std::move(events);
  // Weakly: a report that comes while the list goes finds nothing to clear.
  list->registration_ = list->events_->register_callback([weak = std::weak_ptr(list->state_)](DisplayId, std::uint32_t) {
    if (const auto state = weak.lock()) {
      const std::lock_guard lock(state->mutex);
      // Only drops the data; the next caller pays for the new read, which keeps display queries
      // off the reporting thread.
      state->snapshot.reset();
    }
  });
  return list;
}

QXTrackingScreenList::Snapshot QXTrackingScreenList::snapshot() {
  // Held through the whole read: a report arriving meanwhile waits, then clears the finished
  // snapshot. Were the lock released during the read, outdated data could be stored after the
  // report had been handled.
  const std::lock_guard lock(state_->mutex);
  if (!state_->snapshot) {
    // Fetched once, so all parts of one snapshot come from the same list even if the source would
    // return another one next time.
    const auto source = list();
    Snapshot read;
    read.screens = source->screens();
    read.main = source->main_display_id();
    for (const Screen& screen : read.screens) {
      // A screen without an id stays in the screen list but has no key here. If two screens share
      // an id, emplace keeps the first rectangle.
      if (screen.id) read.bounds.emplace(*screen.id, source->bounds(*screen.id));
    }
    // Covers a main display that no listed screen names. An id of 0 is taken as no main display
    // and gets no entry.
    if (read.main != 0 && !read.bounds.contains(read.main)) read.bounds.emplace(read.main, source->bounds(read.main));
    state_->snapshot = std::move(read);
  }
  // Returned as a copy made under the lock, so a later reset cannot pull the data from under the
  // caller.
  return *state_->snapshot;
}

std::vector<Screen> QXTrackingScreenList::screens() { return snapshot().screens; }
DisplayId QXTrackingScreenList::main_display_id() { return snapshot().main; }
Rect QXTrackingScreenList::bounds(DisplayId id) {
  const Snapshot read = snapshot();
  const auto found = read.bounds.find(id);
  // An id outside the snapshot is asked of the live list and the answer is not stored: with
  // entries for 5 and 7, each bounds(9) queries again.
  return found != read.bounds.end() ? found->second : list()->bounds(id);
}

std::optional<std::int32_t> QXTrackingScreenList::connection_error() { return list()->connection_error(); }
std::optional<ModeInfo> QXTrackingScreenList::current_mode(DisplayId id) { return list()->current_mode(id); }
std::optional<std::vector<ModeInfo>> QXTrackingScreenList::all_modes(DisplayId id) { return list()->all_modes(id); }
std::size_t QXTrackingScreenList::pixels_wide(DisplayId id) { return list()->pixels_wide(id); }
std::size_t QXTrackingScreenList::pixels_high(DisplayId id) { return list()->pixels_high(id); }
std::pair<double, double> QXTrackingScreenList::screen_size_mm(DisplayId id) { return list()->screen_size_mm(id); }
double QXTrackingScreenList::rotation(DisplayId id) { return list()->rotation(id); }
std::uint32_t QXTrackingScreenList::vendor_number(DisplayId id) { return list()->vendor_number(id); }
std::uint32_t QXTrackingScreenList::model_number(DisplayId id) { return list()->model_number(id); }
std::uint32_t QXTrackingScreenList::serial_number(DisplayId id) { return list()->serial_number(id); }
std::optional<std::vector<std::uint8_t>> QXTrackingScreenList::edid(DisplayId id) { return list()->edid(id); }
std::optional<std::string> QXTrackingScreenList::product_name(DisplayId id) { return list()->product_name(id); }
DisplayId QXTrackingScreenList::mirrors_display(DisplayId id) { return list()->mirrors_display(id); }

// A configuration goes to the process's list; its outcome comes back as a report like any other.
std::int32_t QXTrackingScreenList::begin_configuration() { return list()->begin_configuration(); }
std::int32_t QXTrackingScreenList::configure_display_origin(DisplayId id, std::int32_t x, std::int32_t y) {
  return list()->configure_display_origin(id, x, y);
}
std::int32_t QXTrackingScreenList::configure_display_mirror_of_display(DisplayId id, DisplayId parent) {
  return list()->configure_display_mirror_of_display(id, parent);
}
std::int32_t QXTrackingScreenList::configure_display_with_mode(DisplayId id, const ModeInfo& mode) {
  return list()->configure_display_with_mode(id, mode);
}
std::int32_t QXTrackingScreenList::configure_display_rotation(DisplayId id, double degrees) {
  return list()->configure_display_rotation(id, degrees);
}
std::int32_t QXTrackingScreenList::complete_configuration() { return list()->complete_configuration(); }
std::int32_t QXTrackingScreenList::cancel_configuration() { return list()->cancel_configuration(); }

}  // namespace app::screen_manager_ui
