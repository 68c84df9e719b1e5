// For tests: every RateLimit (sorvik_utils/log.h) as in a fresh process, so that a line an earlier
// test wrote or dropped neither hides nor counts in a later test's lines.
#pragma once

namespace sorvik_utils::log {

// Each limit's next line is written at once and without a dropped count. Any thread.
void reset_rate_limits();

}  // namespace sorvik_utils::log
