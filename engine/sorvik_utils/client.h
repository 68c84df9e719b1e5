// The coordinate-space marker of the tablet's screen space (points). Carries no data.
#pragma once

#include <string_view>

namespace sorvik_utils::client {

struct ClientSpace {
  static constexpr std::string_view name = "ClientSpace";
  friend bool operator==(ClientSpace, ClientSpace) = default;
};

}  // namespace sorvik_utils::client
