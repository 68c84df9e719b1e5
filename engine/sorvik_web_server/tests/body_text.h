#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sorvik_web_server::test {

// A response body as text.
inline std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace sorvik_web_server::test
