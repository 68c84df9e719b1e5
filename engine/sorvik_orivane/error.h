// The controller's one error: a display lookup failed. Its text and source are the monitor
// package's ("monitor not found", "invalid display" or a display-services error text).
#pragma once

#include <string>

#include "tessa_monitor/error.h"

namespace sorvik_orivane::error {

struct Error {
  tessa_monitor::Error monitor;  // the MonitorError variant's payload

  static Error not_found() { return Error{tessa_monitor::Error::not_found()}; }
  std::string to_string() const { return monitor.to_string(); }
  const tessa_monitor::Error& source() const { return monitor; }
  std::string debug() const { return "MonitorError(" + monitor.debug() + ")"; }
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace sorvik_orivane::error
