// Reset: returning a node's keys to their code defaults, and the one rule by which every node
// resets one property, so that all trees write default records the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sorvik_runtime/sorvik_runtime_core/store/inner_store.h"

namespace sorvik_runtime_core::reset {

// The key of a property's default record: this prefix directly followed by the full keypath.
inline constexpr std::string_view kDefaultRecordPrefix = "__def__";
std::string default_record_key(std::string_view keypath);

class Reset {
 public:
  virtual ~Reset() = default;
  // Returns the node's keys to their defaults; force is 1 to overwrite stored persistent values
  // too. A root passes the flag unchanged to every node it holds.
  virtual void reset(std::uint8_t force) = 0;
};

// Resets one property, given its full keypath, its storage kind and its default's stored form:
// - persistent: writes the default record, then the default as the value when `force` is 1 or
//   no value is stored;
// - temporary: writes the default as the value, whatever the flag; no default record.
// Every write notifies. Throws std::logic_error when the default bytes are not one JSON value
// ("bug: all props should be serializable"): the tree's defaults always encode.
void reset_property(store::inner_store::Store& store, std::string_view keypath, store::StorageKind kind,
                    std::string_view default_bytes, std::uint8_t force);

// The message for a code default that fails to encode.
inline constexpr std::string_view kUnserializableDefaultBug = "bug: all props should be serializable";

}  // namespace sorvik_runtime_core::reset
