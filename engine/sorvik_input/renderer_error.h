// What rendering one input record can fail with.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace sorvik_input {

struct RendererError {
  struct ForwardFailed {};
  struct InvalidMonitorSelection {
    std::int32_t value;
  };
  struct Os {
    std::string message;
  };
  std::variant<ForwardFailed, InvalidMonitorSelection, Os> value;

  // "failed to forward to main renderer", "failed to map input because of invalid monitor
  // selection ({}" (the text has no closing parenthesis), "os error".
  std::string text() const;
};

}  // namespace sorvik_input
