// What the two legacy imports share: their log target, the error made from a reader error, the
// member lookup that tolerates a section of the wrong kind, and the write that turns a refused
// store write into one Error line (the import goes on with the next row).
#pragma once

#include <string_view>
#include <utility>

#include "sorvik_runtime/sorvik_runtime/store/legacy_importer.h"
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/plist_reader.h"
#include "sorvik_runtime/sorvik_runtime/store/node.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime::store::legacy_importer::import_support {

inline constexpr std::string_view kLogTarget = "sorvik_runtime::store::legacy_importer";

inline Error to_error(const plist_reader::ReaderError& e) { return Error{e.debug(), e.text()}; }

// The member `key` of a dictionary; null when `dict` is not a dictionary or has no such member.
inline plist_t member(plist_t dict, const char* key) {
  return plist_reader::is(dict, PLIST_DICT) ? plist_dict_get_item(dict, key) : nullptr;
}

// Runs one node setter. The store refuses only values it cannot encode; the fault names the
// keypath and the store error, never the value.
template <typename Write>
void guarded_write(std::string_view legacy_name, Write&& write) {
  try {
    std::forward<Write>(write)();
  } catch (const node::StoreFault& fault) {
    sorvik_utils::log::error(kLogTarget, "Failed to import {} into {}: {}", legacy_name, fault.keypath(), fault.debug());
  }
}

}  // namespace sorvik_runtime::store::legacy_importer::import_support
