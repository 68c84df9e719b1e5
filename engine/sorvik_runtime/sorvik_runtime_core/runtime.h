// The opening sequence of a state root (Runtime::from_store): the schema-version gate on
// "__version__", the root's versioned steps, the walk of automatic migration and the reset
// without force. Every root type provides, as static members:
//   kSchemaVersion   its current schema version (std::uint32_t)
//   kTypeName        its full type name for the log ("sorvik_runtime::store::GlobalState")
//   new_uninit(StateStore) -> UninitStateSync<Root>        builds the tree, writes nothing
//   migrate(StateStore&, std::uint32_t from) -> std::expected<void, migration::Error>
// and implements StoreBacked, KeypathDefault (full keypaths) and Reset.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <utility>

#include "sorvik_runtime/sorvik_runtime_core/migration.h"
#include "sorvik_runtime/sorvik_runtime_core/new_uninit.h"
#include "sorvik_runtime/sorvik_runtime_core/store.h"

namespace sorvik_runtime_core::runtime {

inline constexpr std::string_view kVersionKey = "__version__";

template <typename R>
concept StateRoot = new_uninit::MigratableNode<R> && std::derived_from<R, reset::Reset> && std::move_constructible<R> &&
                    requires(store::StateStore store, store::StateStore& store_ref, std::uint32_t version) {
                      { R::kSchemaVersion } -> std::convertible_to<std::uint32_t>;
                      { R::kTypeName } -> std::convertible_to<std::string_view>;
                      { R::new_uninit(std::move(store)) } -> std::same_as<new_uninit::UninitStateSync<R>>;
                      { R::migrate(store_ref, version) } -> std::same_as<std::expected<void, migration::Error>>;
                    };

using MigrateStep = std::function<std::expected<void, migration::Error>(store::StateStore&, std::uint32_t)>;

// Steps 1-3 of the opening sequence: reads (or first writes) "__version__", refuses a newer
// store with DowngradeNeeded, and runs `migrate` for each older version, recording each version
// reached. Logs under "sorvik_runtime_core::runtime".
std::expected<void, migration::Error> gate_and_step(store::StateStore& store, std::uint32_t current_version,
                                                    std::string_view type_name, const MigrateStep& migrate);

class Runtime {
 public:
  // Opens `store` as the root R: version gate and steps, tree, walk, reset without force. On an
  // error the store handle is released here.
  template <StateRoot R>
  static std::expected<R, migration::Error> from_store(store::StateStore store) {
    if (auto gated = gate_and_step(store, R::kSchemaVersion, R::kTypeName, &R::migrate); !gated) {
      return std::unexpected(std::move(gated.error()));
    }
    new_uninit::UninitStateSync<R> uninit = R::new_uninit(std::move(store));
    uninit.run_auto_migrations();
    R root = std::move(uninit).into_inner();
    root.reset(0);
    return root;
  }

  // A root over a new in-memory store, opened the same way (StateSyncUtils::temporary).
  template <StateRoot R>
  static std::expected<R, migration::Error> temporary() {
    return from_store<R>(store::StateStore::in_memory());
  }
};

}  // namespace sorvik_runtime_core::runtime
