// The level rules by target: directives (optional target, level filter), most specific first,
// exactly one without a target (the default). A record takes the first directive whose target is
// a plain text prefix of its own target (no rule about "::"), else the default one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessa_tracing/level.h"

namespace tessa_tracing {

struct Directive {
  std::optional<std::string> target;  // none: the default directive
  LevelFilter level = LevelFilter::Info;

  friend bool operator==(const Directive&, const Directive&) = default;
};

class TargetFilter {
 public:
  // Only the default directive, at info.
  TargetFilter() = default;

  // Adds the directive, or replaces the one with the same target (none: the default one).
  void add(Directive directive);

  bool admits(sorvik_utils::log::Level level, std::string_view target) const;
  // The most verbose level any directive lets through.
  LevelFilter max_level() const;

  // In decision order: targeted ones, longer targets first, then the default.
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_{Directive{std::nullopt, LevelFilter::Info}};
};

}  // namespace tessa_tracing
