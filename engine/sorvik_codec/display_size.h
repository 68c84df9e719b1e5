// A display's size in pixels.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/core.h>

namespace sorvik_codec {

struct DisplaySize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;

  std::string to_string() const { return fmt::format("{}x{}", width, height); }
  friend bool operator==(const DisplaySize&, const DisplaySize&) = default;
};

}  // namespace sorvik_codec
