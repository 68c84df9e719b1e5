/*
 * Raw reads and writes by keypath, built on the node's own answers. The storage kind is asked
 * first, so an unknown keypath fails before the store is touched, and the kind then selects the
 * database.
 */
#include "sorvik_runtime/sorvik_runtime_core/keypath.h"

#include <stdexcept>

namespace sorvik_runtime_core::keypath {

Iter KeypathAccess::iter() const { return store_ref().inner()->iter(); }

std::expected<std::string, Error> KeypathAccess::get_raw(std::string_view keypath) const {
  auto kind = get_storage(keypath);
  if (!kind) return std::unexpected(std::move(kind.error()));
  return store_ref().inner()->raw_value_for_key(keypath, *kind);
}

std::expected<std::string, Error> KeypathAccess::set_raw(std::string_view keypath, std::string_view bytes) {
  auto kind = get_storage(keypath);
  if (!kind) return std::unexpected(std::move(kind.error()));
  auto& store = *store_ref().inner();
  // The write below also succeeds for an absent key, reporting no previous value, so absence has
  // to be ruled out beforehand.
  if (!store.contains_key(keypath, *kind)) return std::unexpected(Error(kv_db::error::InvalidKeypath{}));
  auto previous = store.set_raw_value_for_key(keypath, bytes, *kind);
  if (!previous) return std::unexpected(std::move(previous.error()));
  if (!*previous) throw std::logic_error(std::string(kNoPreviousValueBug));
  // The outer layer is the store's error, the inner one the optional previous value; both were
  // checked above.
  return std::move(**previous);
}

std::expected<void, Error> KeypathAccess::reset_default(std::string_view keypath) {
  auto bytes = get_raw_default(keypath);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto previous = set_raw(keypath, *bytes);
  if (!previous) return std::unexpected(std::move(previous.error()));
  return {};
}

}  // namespace sorvik_runtime_core::keypath
