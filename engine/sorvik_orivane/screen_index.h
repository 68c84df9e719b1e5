// "screen.selected_screen_index" holds the selected display's position in "screen.all_screens",
// as the application and the input renderer read it (-1: the display is not listed).
#pragma once

#include <cstdint>
#include <optional>

#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "tessa_monitor/id.h"

namespace sorvik_orivane::screen_index {

// The position of the first listed display with this id, or -1.
std::int32_t index_of(const sorvik_runtime::store::GlobalState& state, tessa_monitor::id::MonitorId id);

// The id of the display at `index` of the list; none for a negative or out-of-range index.
std::optional<tessa_monitor::id::MonitorId> monitor_id_at(const sorvik_runtime::store::GlobalState& state,
                                                          std::int32_t index);

}  // namespace sorvik_orivane::screen_index
