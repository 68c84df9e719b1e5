// What edid-decode may still say about the product's descriptors, for tests that run it on them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>

namespace vexa::tests {

// edid-decode's conformity failures that the product's fixed values cause: sRGB primaries with
// the feature byte 0x02, and a DisplayID section that carries timings only.
inline bool expected_failure(const std::string& line) {
  for (const char* known : {"The chromaticities match sRGB, but sRGB is not signaled.", "Missing preferred timing.",
                            "has no product type", "Missing DisplayID Product Identification"}) {
    if (line.find(known) != std::string::npos) return true;
  }
  return false;
}

// `also`: further failures a caller's values are known to cause.
inline void expect_only_known_failures(const std::string& output, std::initializer_list<const char*> also = {}) {
  const auto start = output.find("Failures:");
  if (start == std::string::npos) return;
  std::size_t at = start;
  while (at < output.size()) {
    const auto end = std::min(output.find('\n', at), output.size());
    const std::string line = output.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("EDID conformity")) break;
    if (!line.starts_with("  ") || line.starts_with("    ")) continue;
    const bool known = expected_failure(line) || std::ranges::any_of(also, [&](const char* text) {
      return line.find(text) != std::string::npos;
    });
    EXPECT_TRUE(known) << line << "\n" << output;
  }
}

}  // namespace vexa::tests
