// An argument that counts how often a log message holding it was formatted, for tests that a
// refused record costs no formatting. Formats as "counted".
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <string_view>

namespace sorvik_utils::log_test {

struct CountedArgument {
  static inline std::atomic<int> formatted{0};
};

}  // namespace sorvik_utils::log_test

template <>
struct fmt::formatter<sorvik_utils::log_test::CountedArgument> : fmt::formatter<std::string_view> {
  auto format(const sorvik_utils::log_test::CountedArgument&, fmt::format_context& ctx) const {
    sorvik_utils::log_test::CountedArgument::formatted.fetch_add(1);
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};
