/*
 * Writes the assertion line for a partition size below one, so the header's templates need neither
 * the formatting library nor the fault log.
 */
#include "framework/Foundation/qx_collections.h"

#include <fmt/core.h>

#include "framework/Networking/Data/internal/fault_log.h"

namespace framework::foundation::collections_detail {

void log_partition_below_one(std::int64_t n) {
  framework::networking::data::internal::log_assertion("n >= 1", "-[NSArray(Marrowby) partition:]",
                                                       fmt::format("partition size is {}", n));
}

}  // namespace framework::foundation::collections_detail
