/*
 * Keeps level rules sorted so that the first match decides. add() maintains that order, admits()
 * relies on it, and max_level() gives a bound over all the rules.
 */
#include "tessa_tracing/target_filter.h"

#include <algorithm>

namespace tessa_tracing {
namespace {

// Targeted before the default, longer targets before shorter ones.
bool decided_before(const Directive& a, const Directive& b) {
  if (!b.target) return a.target.has_value();
  return a.target && a.target->size() > b.target->size();
}

}  // namespace

void TargetFilter::add(Directive directive) {
  auto same = std::find_if(directives_.begin(), directives_.end(),
                           [&](const Directive& d) { return d.target == directive.target; });
  if (same != directives_.end()) {
    same->level = directive.level;
    return;
  }
  // With "abc", "a" and the default present, "ab" goes in before "a". Equal lengths keep their
  // order of arrival, which cannot matter: two different targets of one length never both start
  // the same text.
  auto at = std::find_if(directives_.begin(), directives_.end(),
                         [&](const Directive& d) { return decided_before(directive, d); });
  directives_.insert(at, std::move(directive));
}

bool TargetFilter::admits(sorvik_utils::log::Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    if (!d.target || target.starts_with(*d.target)) {
      // The first match settles it, even when a later rule would admit more.
      return level != LevelFilter::Off && static_cast<int>(level) <= static_cast<int>(d.level);
    }
  }
  return false;  // unreachable: the default directive matches every target
}

LevelFilter TargetFilter::max_level() const {
  LevelFilter most = LevelFilter::Off;
  for (const auto& d : directives_) most = std::max(most, d.level);
  return most;
}

}  // namespace tessa_tracing
