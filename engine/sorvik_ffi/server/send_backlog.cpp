// A stream link's send backlog and the kernel's delivery-rate estimates, read through a link-quality
// handle, so a rate control outside the library sees the queue the engine's own reads.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string_view>

#include "sorvik/network_quality.h"
#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/server/network_quality.h"

namespace {
constexpr std::string_view kSendBacklogTarget = "sorvik_ffi_server::send_backlog";

// The record's backlog, none without a record, on a poisoned one or off a stream link.
sorvik_net::connectivity::SharedSendBacklog backlog_of(const sorvik_network_quality_lock_t& lock) {
  if (!lock.record || !*lock.record) return nullptr;
  const auto& record = *lock.record;
  auto guard = record->read();
  if (record->is_poisoned()) return nullptr;
  return guard->send_backlog;
}
}  // namespace

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_session_get_send_backlog(const sorvik_network_quality_lock_t* lock,
                                                           sorvik_send_backlog_t* out) {
  return sorvik_ffi_core::catch_at_boundary(kSendBacklogTarget, [&] {
    // Checked inline: this read runs once per rate decision.
    if (lock == nullptr || out == nullptr) {
      if (auto bad = sorvik_ffi_core::args::first_null_logged(kSendBacklogTarget, {{lock, "network quality lock"}})) return *bad;
      return *sorvik_ffi_core::args::first_null_silent({{out, "out"}});
    }
    *out = sorvik_send_backlog_t{};
    const auto backlog = backlog_of(*lock);
    if (!backlog) return sorvik_ffi_core::success();
    out->stream = 1;
    if (const auto sample = backlog->latest()) {
      out->at_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sample->at.time_since_epoch()).count();
      out->written = sample->written;
      out->waiting = sample->waiting;
      out->measured = 1;
    }
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT SorvikResult sorvik_session_take_delivery_rates(const sorvik_network_quality_lock_t* lock,
                                                              double* rates, size_t capacity, size_t* count) {
  return sorvik_ffi_core::catch_at_boundary(kSendBacklogTarget, [&] {
    if (lock == nullptr || count == nullptr || (rates == nullptr && capacity != 0)) {
      if (auto bad = sorvik_ffi_core::args::first_null_logged(kSendBacklogTarget, {{lock, "network quality lock"}})) return *bad;
      return *sorvik_ffi_core::args::first_null_silent({{count, "count"}, {rates, "rates"}});
    }
    *count = 0;
    const auto backlog = backlog_of(*lock);
    if (!backlog) return sorvik_ffi_core::success();
    const auto taken = backlog->take_delivery_rates();
    *count = std::min(capacity, taken.size());
    std::copy(taken.end() - static_cast<std::ptrdiff_t>(*count), taken.end(), rates);
    return sorvik_ffi_core::success();
  });
}

}  // extern "C"
