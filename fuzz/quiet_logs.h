// Fuzz inputs drive the error paths on purpose: their log lines would drown libFuzzer's own output.
#pragma once

#include "sorvik_utils/log.h"

namespace sorvik_fuzz {

// Raises the log level to errors, once per process.
inline void quiet_logs() {
  static const bool quiet = [] {
    sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
    return true;
  }();
  (void)quiet;
}

}  // namespace sorvik_fuzz
