// SomeStateSync: the store operations the state-sync service needs, over any root of the state
// engine (the main tree or the tablet-companion schema). A handle shares its root's store; the
// operations are those of the root and may be called from any thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik_runtime/sorvik_runtime_core/keypath.h"
#include "sorvik_runtime/sorvik_runtime_core/observe.h"
#include "sorvik_runtime/sorvik_runtime_core/sync.h"

namespace sorvik_services_shared::state_sync {

using sorvik_runtime_core::sync::Origin;
using StoreError = sorvik_runtime_core::keypath::Error;

class SomeStateSync {
 public:
  virtual ~SomeStateSync() = default;
  virtual std::vector<std::string> synced_keys(Origin origin) const = 0;
  virtual sorvik_runtime_core::observe::FilteredObserver observe_synced(Origin origin) const = 0;
  virtual sorvik_runtime_core::keypath::Iter iter() const = 0;
  virtual std::expected<std::string, StoreError> set_raw(std::string_view keypath, std::string_view bytes) = 0;
  // Success when the bytes read as the keypath's value type.
  virtual std::expected<void, StoreError> check_value(std::string_view keypath, std::string_view bytes) const = 0;
};

template <typename Root>
class StateSyncOf final : public SomeStateSync {
 public:
  explicit StateSyncOf(Root root) : root_(std::move(root)) {}
  std::vector<std::string> synced_keys(Origin origin) const override { return root_.synced_keys(origin); }
  sorvik_runtime_core::observe::FilteredObserver observe_synced(Origin origin) const override {
    return root_.observe_synced(origin);
  }
  sorvik_runtime_core::keypath::Iter iter() const override { return root_.iter(); }
  std::expected<std::string, StoreError> set_raw(std::string_view keypath, std::string_view bytes) override {
    return root_.set_raw(keypath, bytes);
  }
  std::expected<void, StoreError> check_value(std::string_view keypath, std::string_view bytes) const override {
    return root_.check_value(keypath, bytes);
  }

 private:
  Root root_;
};

// A shared handle over a copy of `root` (copies of a root share its store).
template <typename Root>
std::shared_ptr<SomeStateSync> sync_store(Root root) {
  return std::make_shared<StateSyncOf<Root>>(std::move(root));
}

}  // namespace sorvik_services_shared::state_sync
