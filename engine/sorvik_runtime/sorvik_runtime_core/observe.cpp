/*
 * Takes the list of synced keypaths once and moves it into the predicate, which searches it
 * linearly for each event.
 */
#include "sorvik_runtime/sorvik_runtime_core/observe.h"

#include <algorithm>

namespace sorvik_runtime_core::observe {

FilteredObserver Observe::observe_synced(sync::Origin origin) const {
  auto keys = synced_keys(origin);
  auto observer = observe();
  return FilteredObserver(std::move(observer), [keys = std::move(keys)](const Event& e) {
    return std::find(keys.begin(), keys.end(), e.keypath) != keys.end();
  });
}

}  // namespace sorvik_runtime_core::observe
