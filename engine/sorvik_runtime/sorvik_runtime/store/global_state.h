// GlobalState: the root of the main state tree. It holds one handle of its store and the fourteen
// top-level nodes, each with its own handle of the same store and its keypath prefix; it routes a
// full keypath to the node that owns its first segment, combines the nodes' resets and synced
// lists in one fixed order, and opens its store file (version gate, the numbered steps, the
// automatic migration of changed defaults, the reset that fills defaults, and for `load` the
// one-time legacy import). Copies share the store; the root holds no lock.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik_runtime/sorvik_runtime/store/accessories_warehouse.h"
#include "sorvik_runtime/sorvik_runtime/store/app_info.h"
#include "sorvik_runtime/sorvik_runtime/store/battery.h"
#include "sorvik_runtime/sorvik_runtime/store/connectivity.h"
#include "sorvik_runtime/sorvik_runtime/store/debug.h"
#include "sorvik_runtime/sorvik_runtime/store/drawing.h"
#include "sorvik_runtime/sorvik_runtime/store/input.h"
#include "sorvik_runtime/sorvik_runtime/store/keyboard.h"
#include "sorvik_runtime/sorvik_runtime/store/orivane.h"
#include "sorvik_runtime/sorvik_runtime/store/screen.h"
#include "sorvik_runtime/sorvik_runtime/store/user.h"
#include "sorvik_runtime/sorvik_runtime/store/vexa.h"
#include "sorvik_runtime/sorvik_runtime/store/video.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace.h"
#include "sorvik_runtime/sorvik_runtime_core/error.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/ty.h"
#include "sorvik_runtime/sorvik_runtime_core/migration.h"
#include "sorvik_runtime/sorvik_runtime_core/new_uninit.h"
#include "sorvik_runtime/sorvik_statesync_utils/state_sync_utils.h"
#include "tessa_identity/app_info.h"

namespace sorvik_runtime::store {

using sorvik_statesync_utils::LoadError;

class GlobalState final : public sorvik_statesync_utils::StateSyncUtilsOf<GlobalState>,
                          public sorvik_runtime_core::keypath::KeypathValueCheck,
                          public sorvik_runtime_core::ffi::ty::Typed {
 public:
  static constexpr std::uint32_t kSchemaVersion = 11;
  static constexpr std::string_view kTypeName = "sorvik_runtime::store::GlobalState";

  // Builds every node over a handle of `store`; reads and writes nothing.
  static sorvik_runtime_core::new_uninit::UninitStateSync<GlobalState> new_uninit(node::StateStore store);
  // The one step from `from` to `from` + 1. Never fails: a step logs what it cannot do.
  static std::expected<void, sorvik_runtime_core::migration::Error> migrate(node::StateStore& store, std::uint32_t from);

  // The root of `info`'s identity for `origin` from its store file, with the one-time legacy
  // import and, for the client side, the reset of the allowed data-link type.
  static std::expected<GlobalState, LoadError> load(const tessa_identity::AppInfo& info, node::Origin origin);
  // A root over a new, empty store file in place of any old one; the backup is not touched.
  static std::expected<GlobalState, sorvik_runtime_core::Error> rebuild(const tessa_identity::AppInfo& info,
                                                                        node::Origin origin);
  // A root over a new store without file.
  static std::expected<GlobalState, LoadError> temporary();
  static std::filesystem::path default_path(tessa_identity::AppIdentity identity, node::Origin origin);

  GlobalState(const GlobalState&) = default;
  GlobalState(GlobalState&&) noexcept = default;
  GlobalState& operator=(const GlobalState&) = delete;
  GlobalState& operator=(GlobalState&&) = delete;

  // Two writes in this order: the screen index, then the frame.
  void update_capture_info(std::int32_t selected_screen_index, const types::Rect& selected_frame) const;

  // --- the engine's interfaces over full keypaths ---
  const node::StateStore& store_ref() const override { return store; }
  node::StateStore& store_mut() override { return store; }
  std::expected<std::string, node::Error> get_raw_default(std::string_view keypath) const override;
  std::expected<node::StorageKind, node::Error> get_storage(std::string_view keypath) const override;
  std::optional<node::TypeInfo> get_type(std::string_view keypath) const override;
  std::expected<void, node::Error> check_value(std::string_view keypath, std::string_view bytes) const override;
  std::vector<std::string> synced_keys(node::Origin origin) const override;
  node::Observer observe() const override;
  node::Observer observe_key(std::string_view key) const override;
  void reset(std::uint8_t force) override;

  accessories_warehouse::AccessoriesWarehouse accessories_warehouse;
  app_info::AppInfo app_info;
  battery::Battery battery;
  connectivity::Connectivity connectivity;
  drawing::Drawing drawing;
  input::Input input;
  keyboard::Keyboard keyboard;
  vexa::Vexa vexa;
  screen::Screen screen;
  orivane::Orivane orivane;
  user::User user;
  video::Video video;
  workspace::Workspace workspace;
  debug::Debug debug;
  node::StateStore store;

 private:
  explicit GlobalState(node::StateStore store);
  // The fourteen nodes in the root's order, for routing and the root-wide operations.
  std::array<const node::NodeBase*, 14> systems() const;
  std::array<node::NodeBase*, 14> systems();
  // The node whose prefix is the keypath's first segment, and the rest after its point.
  std::pair<const node::NodeBase*, std::string_view> route(std::string_view keypath) const;
};

}  // namespace sorvik_runtime::store
