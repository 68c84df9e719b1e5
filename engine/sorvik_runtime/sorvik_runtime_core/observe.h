// The observation interfaces that the nodes and roots of a state tree implement: SyncedKeys (the
// keypaths a side publishes) and Observe (observers for the whole node, one key, or its synced keys).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sorvik_runtime/sorvik_runtime_core/observe/observer.h"
#include "sorvik_runtime/sorvik_runtime_core/sync.h"

namespace sorvik_runtime_core::observe {

class SyncedKeys {
 public:
  virtual ~SyncedKeys() = default;
  // The full keypaths that `origin` publishes; for Either every synced key.
  virtual std::vector<std::string> synced_keys(sync::Origin origin) const = 0;
};

class Observe : public SyncedKeys {
 public:
  // An observer of the implementer's prefix (a root: the empty prefix).
  virtual Observer observe() const = 0;
  // An observer of one key (a node: its prefix, a point and the key).
  virtual Observer observe_key(std::string_view key) const = 0;
  // observe(), filtered to events whose keypath equals one of synced_keys(origin), taken once now.
  virtual FilteredObserver observe_synced(sync::Origin origin) const;
};

}  // namespace sorvik_runtime_core::observe
