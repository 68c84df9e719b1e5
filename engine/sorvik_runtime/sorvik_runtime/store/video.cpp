/*
 * Answers default, storage, type and validity queries for the video preferences. Keypaths below
 * the nested rate-control storage get fixed answers here: a persistent unsigned 32-bit number with
 * default 0. The remaining ones are looked up in the table made from the key list, where the
 * colour-sync default depends on the running application's identity.
 */
#include "sorvik_runtime/sorvik_runtime/store/video.h"

#include "tessa_identity/global_identity.h"

namespace sorvik_runtime::store::video {

SORVIK_NODE_DEFINE_TABLE(Video, SORVIK_VIDEO_KEYS)

bool default_use_color_sync() {
  return tessa_identity::global_identity().app_identity != tessa_identity::AppIdentity::VexaDisplay;
}

namespace {
// Every keypath below the repository (its first part exactly the repository's name, whatever
// follows the point) is answered here, not by the repository.
bool is_repo_keypath(std::string_view keypath) {
  // "rate_control_storage.home" passes; "rate_control_storage" alone has no rest and is left to
  // the table.
  auto [first, rest] = node::split_first(keypath);
  return rest.has_value() && first == kRateControlStorageName;
}
}  // namespace

// The base comes first: the nested storage is built from `frame_`, sharing its store and extending
// its prefix.
Video::Video(node::StateStore store, std::optional<std::string> prefix)
    : NodeBase(std::move(store), std::move(prefix)),
      rate_control_storage(frame_.store().share(), frame_.keypath(kRateControlStorageName)) {}

std::expected<std::string, node::Error> Video::get_raw_default(std::string_view kp) const {
  if (is_repo_keypath(kp)) return node::encode_default(std::uint32_t{0});
  return node::table_raw_default(keys(), kp);
}

std::expected<node::StorageKind, node::Error> Video::get_storage(std::string_view kp) const {
  if (is_repo_keypath(kp)) return node::StorageKind::Persistent;
  return node::table_storage(keys(), kp);
}

std::optional<node::TypeInfo> Video::get_type(std::string_view kp) const {
  if (is_repo_keypath(kp)) return type_info::type_of<std::uint32_t>();
  return node::table_type(keys(), kp);
}

std::expected<void, node::Error> Video::check_value(std::string_view kp, std::string_view bytes) const {
  // Checked as an optional, so a null is accepted besides a number; `rate_for_name` reads such a
  // null as no saved rate.
  if (is_repo_keypath(kp)) return sorvik_runtime_core::keypath::check_decodes<std::optional<std::uint32_t>>(bytes);
  return node::table_check(keys(), kp, bytes);
}

void Video::reset(std::uint8_t force) { SORVIK_VIDEO_KEYS(SORVIK_NODE_RESET, SORVIK_NODE_RESET_NESTED) }

std::vector<std::string> Video::synced_keys(node::Origin origin) const {
  return node::table_synced_keys(keys(), frame_, origin);
}

}  // namespace sorvik_runtime::store::video
