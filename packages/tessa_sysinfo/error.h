// Why a machine or display query failed.
#pragma once

#include <string>
#include <variant>

#include "tessa_monitor/error.h"

namespace tessa_sysinfo {

struct SysctlError {
  std::string key;
};

struct InfoError {
  std::variant<tessa_monitor::Error, SysctlError> kind;

  // "Error with monitor API: ..." or "Error calling sysctl for key: ..."
  std::string to_string() const {
    if (const auto* m = std::get_if<tessa_monitor::Error>(&kind)) return "Error with monitor API: " + m->to_string();
    return "Error calling sysctl for key: " + std::get<SysctlError>(kind).key;
  }
};

}  // namespace tessa_sysinfo
