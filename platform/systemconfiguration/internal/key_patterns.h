// The notification patterns of a link store (ECMAScript regular expressions, each matching a whole
// key), shared by the kernel's store and the fake table.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace platform::systemconfiguration::internal {

class KeyPatterns {
 public:
  // None when a pattern is not a valid expression.
  static std::optional<KeyPatterns> compile(const std::vector<std::string>& patterns) {
    KeyPatterns compiled;
    try {
      for (const auto& pattern : patterns) compiled.patterns_.emplace_back(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      return std::nullopt;
    }
    return compiled;
  }

  bool matches(const std::string& key) const {
    for (const auto& pattern : patterns_) {
      if (std::regex_match(key, pattern)) return true;
    }
    return false;
  }

 private:
  std::vector<std::regex> patterns_;
};

}  // namespace platform::systemconfiguration::internal
