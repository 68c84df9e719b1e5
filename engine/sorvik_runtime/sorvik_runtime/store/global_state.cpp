/*
 * Builds the root of the state tree and passes work on to its nodes. A lookup by full keypath
 * first finds the node that owns the first segment, then asks that node with the remaining path,
 * and a nested node may strip a further segment. Resets and synced-key lists instead visit every
 * top-level node in one fixed order. All nodes share the root's store, so a write through a node
 * is visible through the root.
 */
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"

namespace sorvik_runtime::store {

// Members are initialised in declaration order, and store is declared last. That lets every node
// take its share before the handle is moved away; declaring store earlier would leave the later
// nodes sharing a moved-from handle.
GlobalState::GlobalState(node::StateStore store_handle)
    : accessories_warehouse(store_handle.share(), "accessories_warehouse"),
      app_info(store_handle.share(), "app_info"),
      battery(store_handle.share(), "battery"),
      connectivity(store_handle.share(), "connectivity"),
      drawing(store_handle.share(), "drawing"),
      input(store_handle.share(), "input"),
      keyboard(store_handle.share(), "keyboard"),
      vexa(store_handle.share(), "vexa"),
      screen(store_handle.share(), "screen"),
      orivane(store_handle.share(), "orivane"),
      user(store_handle.share(), "user"),
      video(store_handle.share(), "video"),
      workspace(store_handle.share(), "workspace"),
      debug(store_handle.share(), "debug"),
      store(std::move(store_handle)) {}

// The constructor is private, so this is how callers get a root that has not been initialised yet;
// the wrapper type marks that state.
sorvik_runtime_core::new_uninit::UninitStateSync<GlobalState> GlobalState::new_uninit(node::StateStore store) {
  return sorvik_runtime_core::new_uninit::UninitStateSync<GlobalState>(GlobalState(std::move(store)));
}

// This order decides the order of the synced keys. A node missing here could not be reached by any
// keypath.
std::array<const node::NodeBase*, 14> GlobalState::systems() const {
  return {&accessories_warehouse, &app_info, &battery, &connectivity, &drawing, &input,     &keyboard,
          &vexa,                  &screen,   &orivane, &user,         &video,   &workspace, &debug};
}

// Must list the same nodes as the const overload: this one drives reset, the other routing and
// synced keys.
std::array<node::NodeBase*, 14> GlobalState::systems() {
  return {&accessories_warehouse, &app_info, &battery, &connectivity, &drawing, &input,     &keyboard,
          &vexa,                  &screen,   &orivane, &user,         &video,   &workspace, &debug};
}

// "drawing.pressure.smoothing_factor" yields the drawing node and "pressure.smoothing_factor". The
// rest is returned as a view, so the keypath's text must outlive its use.
std::pair<const node::NodeBase*, std::string_view> GlobalState::route(std::string_view keypath) const {
  const auto [first, rest] = node::split_first(keypath);
  // A lone segment such as "drawing" names a node, not a key, and so finds nothing.
  if (!rest) return {nullptr, {}};
  for (const node::NodeBase* system : systems()) {
    // The prefix is dereferenced unchecked, which holds because the constructor gives each node
    // one. A node added without a prefix would break this.
    if (*system->prefix() == first) return {system, *rest};
  }
  return {nullptr, {}};
}

std::expected<std::string, node::Error> GlobalState::get_raw_default(std::string_view keypath) const {
  const auto [system, rest] = route(keypath);
  if (!system) return std::unexpected(node::Error(kv_db::error::InvalidKeypath{}));
  return system->get_raw_default(rest);
}

std::expected<node::StorageKind, node::Error> GlobalState::get_storage(std::string_view keypath) const {
  const auto [system, rest] = route(keypath);
  if (!system) return std::unexpected(node::Error(kv_db::error::InvalidKeypath{}));
  return system->get_storage(rest);
}

// An unknown first segment gives an empty optional here, where the other lookups return
// InvalidKeypath.
std::optional<node::TypeInfo> GlobalState::get_type(std::string_view keypath) const {
  const auto [system, rest] = route(keypath);
  if (!system) return std::nullopt;
  return system->get_type(rest);
}

std::expected<void, node::Error> GlobalState::check_value(std::string_view keypath, std::string_view bytes) const {
  const auto [system, rest] = route(keypath);
  if (!system) return std::unexpected(node::Error(kv_db::error::InvalidKeypath{}));
  return system->check_value(rest, bytes);
}

// The nodes' lists are joined as they come, with no prefix added, so each node has to supply its
// keys in their final form.
std::vector<std::string> GlobalState::synced_keys(node::Origin origin) const {
  std::vector<std::string> keys;
  for (const node::NodeBase* system : systems()) {
    auto own = system->synced_keys(origin);
    keys.insert(keys.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  }
  return keys;
}

// An empty string is a prefix of every key, so this observer is not limited to one node.
node::Observer GlobalState::observe() const { return store.inner()->observe_prefix(""); }

// The key is passed as a prefix, through the same call that observes the whole tree.
node::Observer GlobalState::observe_key(std::string_view key) const { return store.inner()->observe_prefix(key); }

// Only top-level nodes are visited; the drawing node resets its nested pressure node itself.
void GlobalState::reset(std::uint8_t force) {
  for (node::NodeBase* system : systems()) system->reset(force);
}

// Can be const because the setters write through the nodes to the shared store. The writes are
// separate, so an observer of the index should not assume that the frame has already changed.
void GlobalState::update_capture_info(std::int32_t selected_screen_index, const types::Rect& selected_frame) const {
  screen.set_selected_screen_index(selected_screen_index);
  orivane.set_selected_frame(selected_frame);
}

}  // namespace sorvik_runtime::store
