/*
 * Saves and reads one throughput per name in persistent storage. Reading keeps "no value" apart
 * from a failure, and writing ignores an unreadable old value because the new one has already
 * taken its place.
 */
#include "sorvik_runtime/sorvik_runtime/store/video/rate_control.h"

namespace sorvik_runtime::store::video::rate_control {

std::expected<std::optional<std::uint32_t>, node::Error> RateControlStorageSystem::rate_for_name(
    std::string_view name) const {
  // Decoded as an optional so that a stored null comes back as an empty value and not as a
  // decoding error.
  auto v = frame_.inner().db(node::StorageKind::Persistent).value_for_key<std::optional<std::uint32_t>>(key_for_name(name));
  if (v) return *v;
  // A name without an entry gives an empty optional, not the 0 that `get_raw_default` reports.
  if (v.error().is_invalid_keypath()) return std::optional<std::uint32_t>{};
  return std::unexpected(std::move(v.error()));
}

std::expected<void, node::Error> RateControlStorageSystem::set_rate_for_name(std::string_view name,
                                                                            std::uint32_t rate) const {
  auto previous = frame_.inner().set_value_for_key<std::uint32_t>(key_for_name(name), rate, node::StorageKind::Persistent);
  // A previous text that does not read as a number has been replaced: that is not a failure.
  if (!previous && !previous.error().is_deserialization()) return std::unexpected(std::move(previous.error()));
  return {};
}

std::expected<std::string, node::Error> RateControlStorageSystem::get_raw_default(std::string_view) const {
  return node::encode_default(std::uint32_t{0});
}

}  // namespace sorvik_runtime::store::video::rate_control
