// The text of the object layer's one assertion line, whoever writes it (the engine-side foundation
// and the object layer both do, and they share no library): header only.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace framework::foundation {

// The last component of a source path, as assertion lines name their file.
inline std::string_view QXSourceFileName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "Assertion failure: <condition> in <method> on line <file>:<line>. <message>".
inline std::string QXAssertionText(std::string_view condition, std::string_view method, std::string_view file, int line,
                                   std::string_view message) {
  return fmt::format("Assertion failure: {} in {} on line {}:{}. {}", condition, method, file, line, message);
}

}  // namespace framework::foundation
