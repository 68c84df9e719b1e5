// What stands behind a link-quality handle, and the record-to-snapshot conversion that the
// server events share with the exports.
#pragma once

#include <optional>

#include "sorvik/network_quality.h"
#include "sorvik_net/connectivity/network_quality.h"

struct sorvik_network_quality_lock_t {
  std::optional<sorvik_net::connectivity::NetworkQualityLock> record;
};

namespace sorvik_ffi_server::network_quality {

// Seconds become milliseconds; the adapter becomes the reported connection type.
sorvik_network_quality_t snapshot(const sorvik_net::connectivity::NetworkQuality& quality);

}  // namespace sorvik_ffi_server::network_quality
