// How a pool starts its workers: stack size and name prefix, each absent by default (the
// platform's stack, unnamed threads).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace scoped_thread_pool {

struct ThreadConfig {
  std::optional<std::size_t> stack_size;
  // Workers are named by the prefix directly followed by their number: "… pool1", "… pool2".
  std::optional<std::string> prefix;

  ThreadConfig with_prefix(std::string_view text) const {
    ThreadConfig copy = *this;
    copy.prefix = std::string(text);
    return copy;
  }
  ThreadConfig with_stack_size(std::size_t bytes) const {
    ThreadConfig copy = *this;
    copy.stack_size = bytes;
    return copy;
  }
};

}  // namespace scoped_thread_pool
