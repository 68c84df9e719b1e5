#pragma once

#include <chrono>

namespace sorvik_utils::test {

// Generous upper bound for "promptly", so loaded CI machines and TSan do not flake.
inline constexpr std::chrono::milliseconds kPrompt{1500};

}  // namespace sorvik_utils::test
