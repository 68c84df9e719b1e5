/*
 * Answers questions about full keypaths for a two-level schema. Each lookup first splits the
 * keypath in route(), then asks either the root's own key table or the nested node, which receives
 * the keypath without its first segment. Listing and resetting keys visit both levels, root first.
 * The two levels work through separate handles of one store.
 */
#include "sorvik_runtime/sorvik_statesync_tovel/tovel_state.h"

#include <iterator>

namespace sorvik_statesync_tovel {

// The same key list also drives the accessors and the root part of reset, so a key added to it
// reaches all three.
SORVIK_NODE_DEFINE_TABLE(TovelState, SORVIK_TOVEL_STATE_KEYS)

namespace {

node::Error invalid_keypath() { return node::Error(kv_db::error::InvalidKeypath{}); }

// A nested keypath's rest after the fixed first segment; none for a root keypath or one of
// another first segment (`is_root` tells the two apart).
struct Route {
  bool is_root = false;
  std::optional<std::string_view> nested;
};

// "counter" has no rest and gives is_root, as does an unknown bare name, which is left to the
// table lookup to judge. The nested part is a view, so callers use it only while their keypath is
// alive.
Route route(std::string_view keypath) {
  const auto [first, rest] = node::split_first(keypath);
  if (!rest) return {true, std::nullopt};
  if (first != TovelState::kFocusedInputFieldPrefix) return {false, std::nullopt};
  return {false, *rest};
}

}  // namespace

// Members are initialized in declaration order, and focused_input_field is declared before frame_.
// The handle is therefore shared before the store is moved away; swapping the declarations would
// share from a moved-from store.
TovelState::TovelState(node::StateStore store)
    : focused_input_field(store.share(), std::string(kFocusedInputFieldPrefix)), frame_(std::move(store), std::nullopt) {}

sorvik_runtime_core::new_uninit::UninitStateSync<TovelState> TovelState::new_uninit(node::StateStore store) {
  return sorvik_runtime_core::new_uninit::UninitStateSync<TovelState>(TovelState(std::move(store)));
}

std::expected<std::string, node::Error> TovelState::get_raw_default(std::string_view keypath) const {
  const Route r = route(keypath);
  if (r.is_root) return node::table_raw_default(keys(), keypath);
  if (r.nested) return focused_input_field.get_raw_default(*r.nested);
  return std::unexpected(invalid_keypath());
}

std::expected<node::StorageKind, node::Error> TovelState::get_storage(std::string_view keypath) const {
  const Route r = route(keypath);
  if (r.is_root) return node::table_storage(keys(), keypath);
  if (r.nested) return focused_input_field.get_storage(*r.nested);
  return std::unexpected(invalid_keypath());
}

// An unroutable keypath gives an empty result here, where the other lookups return an
// InvalidKeypath error.
std::optional<node::TypeInfo> TovelState::get_type(std::string_view keypath) const {
  const Route r = route(keypath);
  if (r.is_root) return node::table_type(keys(), keypath);
  if (r.nested) return focused_input_field.get_type(*r.nested);
  return std::nullopt;
}

std::expected<void, node::Error> TovelState::check_value(std::string_view keypath, std::string_view bytes) const {
  const Route r = route(keypath);
  if (r.is_root) return node::table_check(keys(), keypath, bytes);
  if (r.nested) return focused_input_field.check_value(*r.nested, bytes);
  return std::unexpected(invalid_keypath());
}

std::vector<std::string> TovelState::synced_keys(node::Origin origin) const {
  std::vector<std::string> out = node::table_synced_keys(keys(), frame_, origin);
  auto nested = focused_input_field.synced_keys(origin);
  out.insert(out.end(), std::make_move_iterator(nested.begin()), std::make_move_iterator(nested.end()));
  return out;
}

node::Observer TovelState::observe() const { return frame_.observe(); }

node::Observer TovelState::observe_key(std::string_view key) const { return frame_.observe_key(key); }

void TovelState::reset(std::uint8_t force) {
  // The key list expands only its first macro argument, so the nested node isn't reached by it and
  // needs its own call below.
  SORVIK_TOVEL_STATE_KEYS(SORVIK_NODE_RESET, SORVIK_NODE_RESET_NESTED)
  focused_input_field.reset(force);
}

}  // namespace sorvik_statesync_tovel
