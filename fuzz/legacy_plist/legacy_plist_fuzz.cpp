// Input: the file's bytes.
#include <plist/plist.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string_view>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/plist_reader.h"

namespace {

using sorvik_fuzz::require;
namespace reader = sorvik_runtime::store::legacy_importer::plist_reader;

// Checks one node with every typed reader, then descends into arrays and dictionaries. The depth
// limit bounds the recursion, and with it the stack, on deeply nested input; nodes below it are
// not checked.
void walk(plist_t node, int depth) {
  if (depth > 1024) return;
  (void)reader::kind_name(node);
  const bool is_integer = reader::is(node, PLIST_UINT);
  const auto signed_value = reader::signed_integer(node);
  const auto unsigned_value = reader::unsigned_integer(node);
  require(reader::integer_text(node).has_value() == is_integer, "an integer's text exactly for integers");
  // These rules tie the two integer readers together: other kinds read neither way, and an integer
  // reads at least one way. If both succeed, as they can for 5, the values must agree; -1 may only
  // read signed, and 2^63 only unsigned.
  require(is_integer || (!signed_value && !unsigned_value), "an integer read from another kind");
  require(!is_integer || signed_value || unsigned_value, "an integer read neither way");
  if (signed_value && unsigned_value)
    require(*signed_value >= 0 && static_cast<std::uint64_t>(*signed_value) == *unsigned_value, "an integer read two ways");
  (void)reader::boolean(node);
  (void)reader::real(node);
  (void)reader::string(node);
  if (reader::is(node, PLIST_ARRAY)) {
    for (std::uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i) walk(plist_array_get_item(node, i), depth + 1);
  } else if (reader::is(node, PLIST_DICT)) {
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    for (;;) {
      char* key = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(node, iter, &key, &value);
      // libplist marks the end of the dictionary with a null value.
      if (value == nullptr) break;
      // The key is a copy the caller must free, while the value still belongs to the tree and must
      // not be freed.
      std::free(key);
      walk(value, depth + 1);
    }
    // The iterator is also the caller's to free.
    std::free(iter);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  const auto tree = reader::read_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!tree) return 0;
  // A borrowed pointer: tree keeps ownership and must live until the last use of root.
  const auto root = static_cast<plist_t>(tree->get());
  walk(root, 0);
  (void)reader::holds_uid(root);
  return 0;
}
