/*
 * Writes the pool's log lines under one target, so that the templates in the header can report a
 * vanished pool, a failed fill or a failed release without including the logger.
 */
#include "sorvik_image_processing/pool.h"

#include "sorvik_utils/log.h"

namespace sorvik_image_processing::pool::internal {

namespace {
constexpr std::string_view kTarget = "sorvik_image_processing::pool";
}

void warn_pool_gone() { sorvik_utils::log::warn(kTarget, "failed to yield from acquired value, task/thread gone?"); }

void log_setup_failure(std::string_view channel_error) {
  sorvik_utils::log::error(kTarget, "failed to setup async pool: {}", channel_error);
}

void log_release_failure_while_unwinding(std::string_view text) { sorvik_utils::log::error(kTarget, "{}", text); }

}  // namespace sorvik_image_processing::pool::internal
