// Property lists for the legacy-import tests: small builders of libplist nodes (each returns a new
// node that the container it is put into takes over) and the two file encodings.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace sorvik_runtime::store::testing::plist {

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
// A node the test owns (the root of a tree it builds).
using Plist = std::unique_ptr<void, PlistFree>;

inline plist_t dict(std::initializer_list<std::pair<const char*, plist_t>> items) {
  plist_t d = plist_new_dict();
  for (auto [k, v] : items) plist_dict_set_item(d, k, v);
  return d;
}
inline plist_t arr(std::initializer_list<plist_t> items) {
  plist_t a = plist_new_array();
  for (auto i : items) plist_array_append_item(a, i);
  return a;
}
inline plist_t str(const char* s) { return plist_new_string(s); }
inline plist_t boolean(bool b) { return plist_new_bool(b ? 1 : 0); }
inline plist_t integer(std::int64_t v) { return plist_new_uint(static_cast<std::uint64_t>(v)); }
inline plist_t real(double v) { return plist_new_real(v); }
// A value of a kind no legacy record accepts where a text or number is expected.
inline plist_t data() { return plist_new_data("\x00", 1); }

enum class Encoding { Binary, Xml };

// The file bytes of `root` (borrowed) in one encoding.
inline std::string encode(plist_t root, Encoding encoding) {
  char* bytes = nullptr;
  std::uint32_t n = 0;
  if (encoding == Encoding::Binary) {
    plist_to_bin(root, &bytes, &n);
  } else {
    plist_to_xml(root, &bytes, &n);
  }
  std::string out(bytes, n);
  std::free(bytes);
  return out;
}

}  // namespace sorvik_runtime::store::testing::plist
