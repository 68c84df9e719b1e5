/*
 * Gives C callers a link's quality figures as plain heap records. A lock handle refers to the
 * engine's record; the getter reads it under its guard, converts the figures and allocates a
 * snapshot that no longer depends on the handle. Snapshots and handles are separate allocations
 * with separate free functions, and a cloned handle needs its own free.
 */
#include "sorvik_ffi/server/network_quality.h"

#include <cstddef>
#include <string_view>

#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/server/connection_type.h"

// These checks pin the layout C callers were built against, so a moved or resized field stops the
// build. Five 8-byte figures fill offsets 0 to 39, and the connection type starts at 40.
static_assert(sizeof(sorvik_network_quality_t) == 48);
static_assert(offsetof(sorvik_network_quality_t, rtt) == 0);
static_assert(offsetof(sorvik_network_quality_t, last_rtt) == 8);
static_assert(offsetof(sorvik_network_quality_t, signal_rtt) == 16);
static_assert(offsetof(sorvik_network_quality_t, throughput_avg) == 24);
static_assert(offsetof(sorvik_network_quality_t, last_throughput) == 32);
static_assert(offsetof(sorvik_network_quality_t, connection_type) == 40);

namespace sorvik_ffi_server::network_quality {
namespace {
constexpr std::string_view kNetworkQualityTarget = "sorvik_ffi_server::network_quality";
constexpr double kMillisecondsPerSecond = 1000.0;
}  // namespace

// The values are matched to the C fields by position, so their order must follow the struct. A
// round trip of 0.025 becomes 25, while throughputs pass unchanged.
sorvik_network_quality_t snapshot(const sorvik_net::connectivity::NetworkQuality& quality) {
  return sorvik_network_quality_t{quality.rtt * kMillisecondsPerSecond,
                                  quality.last_rtt * kMillisecondsPerSecond,
                                  quality.signal_rtt * kMillisecondsPerSecond,
                                  quality.throughput_avg,
                                  quality.last_throughput,
                                  connection_type::from_adapter(quality.connection_type)};
}

}  // namespace sorvik_ffi_server::network_quality

using sorvik_ffi_server::network_quality::kNetworkQualityTarget;

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_session_get_network_quality(const sorvik_network_quality_lock_t* lock,
                                                             sorvik_network_quality_t** out) {
  return sorvik_ffi_core::catch_at_boundary(kNetworkQualityTarget, [&] {
    // Checked inline: this read runs once per channel and frame.
    if (lock == nullptr || out == nullptr) {
      // The lock is looked at first. If it is not null then out must be, so the second check is
      // sure to hold a result to dereference.
      if (auto bad = sorvik_ffi_core::args::first_null_logged(kNetworkQualityTarget, {{lock, "network quality lock"}})) return *bad;
      return *sorvik_ffi_core::args::first_null_silent({{out, "out"}});
    }
    // Success without a snapshot leaves *out untouched. Callers should set it to null beforehand
    // to tell this case apart.
    if (!lock->record || !*lock->record) return sorvik_ffi_core::success();
    const auto& record = *lock->record;
    sorvik_network_quality_t copy;
    {
      // The guard lives only in this block, so writers are not held up while the snapshot is
      // allocated.
      auto guard = record->read();
      // A writer failed halfway: no snapshot rather than a torn one.
      if (record->is_poisoned()) return sorvik_ffi_core::success();
      copy = sorvik_ffi_server::network_quality::snapshot(*guard);
    }
    *out = new sorvik_network_quality_t{copy};
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT void sorvik_session_network_quality_free(sorvik_network_quality_t* snapshot) { delete snapshot; }

// A handle with no record clones into another with no record, and that is still a success.
SORVIK_EXPORT SorvikResult sorvik_session_network_quality_lock_clone(const sorvik_network_quality_lock_t* lock,
                                                                    sorvik_network_quality_lock_t** out) {
  return sorvik_ffi_core::catch_at_boundary(kNetworkQualityTarget, [&] {
    if (auto bad = sorvik_ffi_core::args::first_null_logged(kNetworkQualityTarget, {{lock, "network quality lock"}})) return *bad;
    if (auto bad = sorvik_ffi_core::args::first_null_silent({{out, "out"}})) return *bad;
    *out = new sorvik_network_quality_lock_t{lock->record};
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT void sorvik_session_network_quality_lock_free(sorvik_network_quality_lock_t* lock) { delete lock; }

}  // extern "C"
