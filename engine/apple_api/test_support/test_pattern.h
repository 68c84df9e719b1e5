// A synthetic screen-like BGRA picture for exercising the H.264 path: a slow diagonal gradient
// with a bright block that moves 16 pixels right per frame. Shared by the end-to-end test, the
// sample-stream tool and the benchmark so that all three encode the same content.
#pragma once

#include <cstdint>
#include <vector>

namespace apple_api::test_support {

// Frame `index` of the pattern, tightly packed (bytes per row = width × 4).
std::vector<std::uint8_t> test_pattern(int width, int height, int index);

}  // namespace apple_api::test_support
