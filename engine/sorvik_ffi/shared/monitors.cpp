/*
 * Enumerates the monitors of a display list into a C array that the caller owns. get_all empties
 * the caller's record, queries the displays, converts each monitor to a flat record and copies the
 * lot into one malloc'd block, which sorvik_monitors_free releases. The record must therefore
 * start out zeroed or hold a list from an earlier call.
 */
#include "sorvik_ffi/shared/monitors.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_utils/log.h"
#include "tessa_monitor/monitors.h"

static_assert(sizeof(sorvik_monitor_t) == 28 && alignof(sorvik_monitor_t) == 4);
// Seven four-byte fields without padding give the 28 bytes that C callers index by.
static_assert(offsetof(sorvik_monitor_t, display_id) == 0 && offsetof(sorvik_monitor_t, scale_x) == 4 &&
              offsetof(sorvik_monitor_t, scale_y) == 8 && offsetof(sorvik_monitor_t, left) == 12 &&
              offsetof(sorvik_monitor_t, top) == 16 && offsetof(sorvik_monitor_t, right) == 20 &&
              offsetof(sorvik_monitor_t, bottom) == 24);

namespace sorvik_ffi_shared::monitors {
namespace {

constexpr std::string_view kMonitorsTarget = "sorvik_ffi_shared::monitors";

void release(sorvik_monitors_t& record) {
  // The count decides, not the pointer: with a count of 0 the pointer is ignored, whatever it
  // holds.
  if (record.count != 0) std::free(record.monitors);
  record.monitors = nullptr;
  record.count = 0;
}

sorvik_monitor_t to_record(const tessa_monitor::Monitor& m) {
  const auto scale = m.screen_scale();
  const auto frame = m.screen_coord();
  return sorvik_monitor_t{m.id().value,      static_cast<float>(scale.width), static_cast<float>(scale.height),
                          frame.left,        frame.top,                       frame.right,
                          frame.bottom};
}

}  // namespace

SorvikResult get_all(sorvik_monitors_t* monitors, std::shared_ptr<platform::coregraphics::DisplayList> list) {
  if (auto bad = sorvik_ffi_core::args::first_null_silent({{monitors, "monitors"}})) return *bad;
  // A list still held by the record would leak once the record is overwritten.
  release(*monitors);
  auto found = tessa_monitor::enum_monitors(std::move(list));
  if (!found) {
    const std::string message = "Failed to get system monitors: " + found.error().debug();
    sorvik_utils::log::error(kMonitorsTarget, "{}", message);
    return sorvik_ffi_core::unexpected(message);
  }
  std::vector<sorvik_monitor_t> records;
  records.reserve(found->size());
  for (const auto& m : *found) records.push_back(to_record(m));
  // No monitors is a success with a null list and count 0. Going on would call malloc(0), which
  // may return null and be taken for a failed allocation.
  if (records.empty()) return sorvik_ffi_core::success();
  // malloc pairs with the std::free in both release paths; three monitors take 84 bytes.
  auto* block = static_cast<sorvik_monitor_t*>(std::malloc(records.size() * sizeof(sorvik_monitor_t)));
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, records.data(), records.size() * sizeof(sorvik_monitor_t));
  monitors->monitors = block;
  monitors->count = records.size();
  return sorvik_ffi_core::success();
}

}  // namespace sorvik_ffi_shared::monitors

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_monitors_get_all(sorvik_monitors_t* monitors) {
  return sorvik_ffi_core::catch_at_boundary(sorvik_ffi_shared::monitors::kMonitorsTarget, [&] {
    return sorvik_ffi_shared::monitors::get_all(monitors, platform::coregraphics::system_display_list());
  });
}

// The record comes by value, so the caller's copy keeps the old pointer and count. It must be
// zeroed before the next sorvik_monitors_get_all, which frees whatever list the record still
// names.
SORVIK_EXPORT void sorvik_monitors_free(sorvik_monitors_t monitors) {
  if (monitors.count != 0) std::free(monitors.monitors);
}

// The argument is never read, so null is accepted.
SORVIK_EXPORT bool sorvik_monitor_is_virtual_display(const sorvik_monitor_t*) { return false; }

}  // extern "C"
