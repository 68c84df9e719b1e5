/*
 * Converts between a display's id and its position in the stored screen list, reading that list
 * afresh on each call, so a position holds only as long as the list's order does.
 */
#include "sorvik_orivane/screen_index.h"

#include <limits>

namespace sorvik_orivane::screen_index {

std::int32_t index_of(const sorvik_runtime::store::GlobalState& state, tessa_monitor::id::MonitorId id) {
  const auto all = state.screen.all_screens();
  // The second bound keeps the cast to a signed 32-bit index in range.
  for (std::size_t i = 0; i < all.screens.size() && i <= std::numeric_limits<std::int32_t>::max(); ++i) {
    if (all.screens[i].display_id == id.value) return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::optional<tessa_monitor::id::MonitorId> monitor_id_at(const sorvik_runtime::store::GlobalState& state,
                                                          std::int32_t index) {
  const auto all = state.screen.all_screens();
  if (const auto* screen = all.at_index(index)) return tessa_monitor::id::MonitorId{screen->display_id};
  return std::nullopt;
}

}  // namespace sorvik_orivane::screen_index
