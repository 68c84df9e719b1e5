/*
 * Reads and writes one Boolean per display size. Both directions build the key through
 * `key_for_size`, so a size is found again only if its truncated dimensions match those it was
 * saved under.
 */
#include "sorvik_runtime/sorvik_runtime/store/vexa/retina_repo.h"

#include <cmath>

namespace sorvik_runtime::store::vexa::retina_repo {

std::uint32_t key_dimension(float value) {
  if (std::isnan(value) || value < 0.0f) return 0;
  // 4294967040 is the largest float below 2^32; converting anything above it to 32 bits would be
  // undefined, so it is clamped first.
  if (value > 4294967040.0f) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

std::string PerDisplayRetinaRepo::key_for_size(float width, float height) const {
  // 1512.7 by 982.0 ends in ".1512x982", the same entry as 1512.0 by 982.0.
  return prefix() + "." + std::to_string(key_dimension(width)) + "x" + std::to_string(key_dimension(height));
}

std::expected<bool, node::Error> PerDisplayRetinaRepo::retina_enabled_for_size(float width, float height) const {
  auto v = frame_.inner().db(node::StorageKind::Persistent).value_for_key<bool>(key_for_size(width, height));
  if (v) return *v;
  // An invalid keypath here means no entry exists yet, which is an answer, not a failure.
  if (v.error().is_invalid_keypath()) return kDefaultRetinaEnabled;
  return std::unexpected(std::move(v.error()));
}

std::expected<void, node::Error> PerDisplayRetinaRepo::set_retina_enabled_for_size(bool enabled, float width,
                                                                                     float height) const {
  auto previous = frame_.inner().set_value_for_key<bool>(key_for_size(width, height), enabled, node::StorageKind::Persistent);
  // A previous text that does not read as a Boolean has been replaced: that is not a failure.
  if (!previous && !previous.error().is_deserialization()) return std::unexpected(std::move(previous.error()));
  return {};
}

std::expected<std::string, node::Error> PerDisplayRetinaRepo::get_raw_default(std::string_view) const {
  return node::encode_default(kDefaultRetinaEnabled);
}

}  // namespace sorvik_runtime::store::vexa::retina_repo
