// The coordinate-space marker of the Mac's own screen space (points). Carries no data.
#pragma once

#include <string_view>

namespace sorvik_utils::host {

struct HostSpace {
  static constexpr std::string_view name = "HostSpace";
  friend bool operator==(HostSpace, HostSpace) = default;
};

}  // namespace sorvik_utils::host
