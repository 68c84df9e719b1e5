/*
 * Writes a property's default into the store, with a separate default record for persistent
 * properties.
 */
#include "sorvik_runtime/sorvik_runtime_core/reset.h"

#include <stdexcept>

namespace sorvik_runtime_core::reset {

// For example, the keypath "a.b" gives "__def__a.b".
std::string default_record_key(std::string_view keypath) {
  std::string key(kDefaultRecordPrefix);
  key += keypath;
  return key;
}

void reset_property(store::inner_store::Store& store, std::string_view keypath, store::StorageKind kind,
                    std::string_view default_bytes, std::uint8_t force) {
  auto write = [&](std::string_view key, store::StorageKind into) {
    if (!store.set_raw_value_for_key(key, default_bytes, into)) {
      throw std::logic_error(std::string(kUnserializableDefaultBug));
    }
  };
  if (kind == store::StorageKind::Temporary) {
    write(keypath, kind);
    return;
  }
  // Comes before the check for a stored value, so the record is refreshed even when the value is
  // kept.
  write(default_record_key(keypath), store::StorageKind::Persistent);
  // Only exactly 1 forces the overwrite; 2 acts like 0.
  if (force == 1 || !store.contains_key(keypath, store::StorageKind::Persistent)) {
    write(keypath, store::StorageKind::Persistent);
  }
}

}  // namespace sorvik_runtime_core::reset
