// The two interfaces of observation: a root node tree that can be registered with the hub, and an
// object that hears of changes of the key paths it observes. Callbacks run on the main queue.
#pragma once

#include <memory>
#include <string>

#include "sorvik/runtime.h"

namespace app::state_sync {

class StateSyncRoot {
 public:
  virtual ~StateSyncRoot() = default;
  // The store handle of the root's class (the one its registration observes); may be null.
  virtual sorvik_runtime_handle* currentState() const = 0;
};

class StateSyncObserver {
 public:
  virtual ~StateSyncObserver() = default;
  // `root` is the root registered for the changed store; `keyPath` the full path that changed.
  virtual void keyPathDidChangeWithStateSync(const std::shared_ptr<StateSyncRoot>& root, const std::string& keyPath) = 0;
};

}  // namespace app::state_sync
