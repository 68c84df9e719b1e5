/*
 * Answers questions about the display product's keys: default, storage kind, type and validity of
 * a value. Each query first tests whether the keypath lies below the nested retina repository;
 * those get one fixed answer here, a persistent Boolean that defaults to true, without asking the
 * repository. Other keypaths go to the table built from the key list.
 */
#include "sorvik_runtime/sorvik_runtime/store/vexa.h"

namespace sorvik_runtime::store::vexa {

SORVIK_NODE_DEFINE_TABLE(Vexa, SORVIK_VEXA_KEYS)

namespace {
// A keypath below the repository: its first part is exactly the repository's name.
bool is_repo_keypath(std::string_view keypath) {
  auto [first, rest] = node::split_first(keypath);
  return rest.has_value() && first == kRetinaRepoName;
}
}  // namespace

// `frame_` belongs to the base, which is constructed first, so the repository can take its store
// share and full prefix from it.
Vexa::Vexa(node::StateStore store, std::optional<std::string> prefix)
    : NodeBase(std::move(store), std::move(prefix)),
      per_display_retina_repo(frame_.store().share(), frame_.keypath(kRetinaRepoName)) {}

std::expected<std::string, node::Error> Vexa::get_raw_default(std::string_view kp) const {
  if (is_repo_keypath(kp)) return node::encode_default(retina_repo::kDefaultRetinaEnabled);
  return node::table_raw_default(keys(), kp);
}

std::expected<node::StorageKind, node::Error> Vexa::get_storage(std::string_view kp) const {
  if (is_repo_keypath(kp)) return node::StorageKind::Persistent;
  return node::table_storage(keys(), kp);
}

std::optional<node::TypeInfo> Vexa::get_type(std::string_view kp) const {
  if (is_repo_keypath(kp)) return type_info::type_of<bool>();
  return node::table_type(keys(), kp);
}

std::expected<void, node::Error> Vexa::check_value(std::string_view kp, std::string_view bytes) const {
  if (is_repo_keypath(kp)) return sorvik_runtime_core::keypath::check_decodes<bool>(bytes);
  return node::table_check(keys(), kp, bytes);
}

void Vexa::reset(std::uint8_t force) { SORVIK_VEXA_KEYS(SORVIK_NODE_RESET, SORVIK_NODE_RESET_NESTED) }

std::vector<std::string> Vexa::synced_keys(node::Origin origin) const {
  return node::table_synced_keys(keys(), frame_, origin);
}

std::optional<types::Size> Vexa::valid_max_resolution(bool retina) const {
  const types::Size max = max_resolution();
  // Written as a negated test so that a NaN dimension also gives none, as does the 0 by 0 default.
  if (!(max.width > 0.0f && max.height > 0.0f)) return std::nullopt;
  // With a stored 3840 by 2160, Retina gives 1920 by 1080.
  if (retina) return types::Size{max.width * 0.5f, max.height * 0.5f};
  return max;
}

std::optional<float> Vexa::valid_max_refresh_rate() const {
  const float rate = max_refresh_rate();
  if (rate > 0.0f) return rate;
  return std::nullopt;
}

}  // namespace sorvik_runtime::store::vexa
