#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sorvik_app_mutex::test {

// The bytes of a text, as a message body.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace sorvik_app_mutex::test
