/*
 * Answers questions about drawing keypaths, resets the node and applies the cursor-hiding rule.
 * The four lookups share one path: a single segment is looked up in this node's own key table, a
 * path below "pressure" goes to the nested node with that segment removed, and any other path is
 * refused. Both nodes hold handles of the same store.
 */
#include "sorvik_runtime/sorvik_runtime/store/drawing.h"

#include "tessa_identity/global_identity.h"

namespace sorvik_runtime::store::drawing {

std::string default_stroke_preview_color() { return "FF00FF"; }

bool default_stroke_preview_enabled() {
  return tessa_identity::global_identity().app_identity != tessa_identity::AppIdentity::VexaDisplay;
}

SORVIK_NODE_DEFINE_TABLE(Drawing, SORVIK_DRAWING_KEYS)

Drawing::Drawing(node::StateStore store, std::optional<std::string> prefix)
    : NodeBase(std::move(store), std::move(prefix)),
      pressure(PressureSystem::with_prefix(frame_.store().share(), frame_.keypath("pressure"))) {}

// For "pressure.smoothing_factor", first is "pressure" and the nested node is asked for
// "smoothing_factor". A bare "pressure" has no rest, so it goes to this node's table instead.
std::expected<std::string, node::Error> Drawing::get_raw_default(std::string_view kp) const {
  auto [first, rest] = node::split_first(kp);
  if (!rest) return node::table_raw_default(keys(), kp);
  if (first == "pressure") return pressure.get_raw_default(*rest);
  return std::unexpected(node::Error(kv_db::error::InvalidKeypath{}));
}

std::expected<node::StorageKind, node::Error> Drawing::get_storage(std::string_view kp) const {
  auto [first, rest] = node::split_first(kp);
  if (!rest) return node::table_storage(keys(), kp);
  if (first == "pressure") return pressure.get_storage(*rest);
  return std::unexpected(node::Error(kv_db::error::InvalidKeypath{}));
}

// Routes like the other lookups, but an unknown path gives an empty optional, not an
// InvalidKeypath error.
std::optional<node::TypeInfo> Drawing::get_type(std::string_view kp) const {
  auto [first, rest] = node::split_first(kp);
  if (!rest) return node::table_type(keys(), kp);
  if (first == "pressure") return pressure.get_type(*rest);
  return std::nullopt;
}

std::expected<void, node::Error> Drawing::check_value(std::string_view kp, std::string_view bytes) const {
  auto [first, rest] = node::split_first(kp);
  if (!rest) return node::table_check(keys(), kp, bytes);
  if (first == "pressure") return pressure.check_value(*rest, bytes);
  return std::unexpected(node::Error(kv_db::error::InvalidKeypath{}));
}

// The key list is expanded in declared order, so the pressure node is reset just before
// pencil_draw_active.
void Drawing::reset(std::uint8_t force) { SORVIK_DRAWING_KEYS(SORVIK_NODE_RESET, SORVIK_NODE_RESET_NESTED) }

// The pressure node adds nothing.
std::vector<std::string> Drawing::synced_keys(node::Origin origin) const {
  return node::table_synced_keys(keys(), frame_, origin);
}

void Drawing::update_should_hide_cursor(PenTransition transition) const {
  // While hiding is disabled the flag keeps its last value, even true.
  if (transition == PenTransition::Other || !hide_cursor_enabled()) return;
  const bool hide = transition == PenTransition::Down;
  // Comparing first means a repeated Down or Up writes nothing to the store.
  if (should_hide_cursor() != hide) set_should_hide_cursor(hide);
}

}  // namespace sorvik_runtime::store::drawing
