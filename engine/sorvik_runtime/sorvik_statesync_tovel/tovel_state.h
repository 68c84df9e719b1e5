// TovelState: the root of the synced schema of the tablet-companion identity. It holds its own
// handle of the store (the root keys "counter", published by the client side, and
// "target_display_id", published by the server side, both persistent) and the nested node
// FocusedInputField with a second handle of the same store. It routes full keypaths to the key
// tables of both levels, combines their resets and synced lists, and opens its store file: the
// version gate at schema version 1 (no steps), the automatic migration of changed defaults and
// the reset that fills defaults. Its store file lies beside the identity's main store file, named
// with "-AppState" after the bundle name. Copies share the store; the root holds no lock, so any
// thread may use it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik_runtime/sorvik_runtime/store/node.h"
#include "sorvik_runtime/sorvik_runtime_core/error.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/ty.h"
#include "sorvik_runtime/sorvik_runtime_core/migration.h"
#include "sorvik_runtime/sorvik_runtime_core/new_uninit.h"
#include "sorvik_runtime/sorvik_statesync_tovel/focused_input_field.h"
#include "sorvik_runtime/sorvik_statesync_utils/state_sync_utils.h"
#include "tessa_identity/app_info.h"

namespace sorvik_statesync_tovel {

namespace node = sorvik_runtime::store::node;
using sorvik_statesync_utils::LoadError;

#define SORVIK_TOVEL_STATE_KEYS(P, N)                       \
  P(counter, std::uint32_t, Persistent, Client, 0)          \
  P(target_display_id, std::uint32_t, Persistent, Server, 0)

class TovelState final : public sorvik_statesync_utils::StateSyncUtilsOf<TovelState>,
                         public sorvik_runtime_core::keypath::KeypathValueCheck,
                         public sorvik_runtime_core::ffi::ty::Typed {
 public:
  static constexpr std::uint32_t kSchemaVersion = 1;
  static constexpr std::string_view kTypeName = "sorvik_statesync_tovel::TovelState";
  // The first segment of every nested keypath (fixed: routing does not consult the node's prefix).
  static constexpr std::string_view kFocusedInputFieldPrefix = "focused_input_field";

  // Builds the root and its node over handles of `store`; reads and writes nothing.
  static sorvik_runtime_core::new_uninit::UninitStateSync<TovelState> new_uninit(node::StateStore store);
  // The schema has no steps: the only older version, 0, becomes 1 with nothing else changed.
  static std::expected<void, sorvik_runtime_core::migration::Error> migrate(node::StateStore& store, std::uint32_t from);

  // The root from the store file of `info`'s identity and `origin` (any side; there is no role to
  // set up and no legacy state to import).
  static std::expected<TovelState, LoadError> load(const tessa_identity::AppInfo& info, node::Origin origin);
  // A root over a new, empty store file in place of any old one; the backup is not touched.
  static std::expected<TovelState, sorvik_runtime_core::Error> rebuild(const tessa_identity::AppInfo& info,
                                                                       node::Origin origin);
  // load, and when the file's content is unusable a rebuild (the old file moved aside); a newer
  // schema or an unreadable file is an error and the file is left as it is.
  static std::expected<TovelState, sorvik_runtime_core::Error> load_or_rebuild(const tessa_identity::AppInfo& info,
                                                                               node::Origin origin);
  // The root from the store file at `path`.
  static std::expected<TovelState, LoadError> load_from_location(const std::filesystem::path& path);
  // A root over a new store without file; never written.
  static std::expected<TovelState, LoadError> temporary();
  // "<data>/<organization>/<bundle name>/<bundle name>-AppState.<side>.state_sync.json".
  static std::filesystem::path default_path(tessa_identity::AppIdentity identity, node::Origin origin);

  TovelState(const TovelState&) = default;
  TovelState(TovelState&&) noexcept = default;
  TovelState& operator=(const TovelState&) = delete;
  TovelState& operator=(TovelState&&) = delete;

  // Typed accessors of the root keys (counter, set_counter, target_display_id, set_target_display_id).
  SORVIK_TOVEL_STATE_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)

  // --- the engine's interfaces over full keypaths ---
  const node::StateStore& store_ref() const override { return frame_.store(); }
  node::StateStore& store_mut() override { return frame_.store(); }
  std::expected<std::string, node::Error> get_raw_default(std::string_view keypath) const override;
  std::expected<node::StorageKind, node::Error> get_storage(std::string_view keypath) const override;
  std::optional<node::TypeInfo> get_type(std::string_view keypath) const override;
  std::expected<void, node::Error> check_value(std::string_view keypath, std::string_view bytes) const override;
  // The root's keys, then the node's.
  std::vector<std::string> synced_keys(node::Origin origin) const override;
  node::Observer observe() const override;
  node::Observer observe_key(std::string_view key) const override;
  // The root keys (default records, then values when `force` is 1 or none is stored), then every
  // nested key unconditionally.
  void reset(std::uint8_t force) override;

  // The root's own keys in reset order.
  static std::span<const node::KeyDescriptor> keys();

  FocusedInputField focused_input_field;

 private:
  explicit TovelState(node::StateStore store);

  // The root's own handle of the store, without prefix: root keypaths are bare names.
  node::NodeFrame frame_;
};

}  // namespace sorvik_statesync_tovel
