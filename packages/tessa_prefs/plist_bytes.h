// Property lists as bytes: the three formats, parsing (binary or XML, whichever the bytes are)
// into an owned libplist tree, encoding a tree, and the typed from_bytes/to_bytes over a value's
// PlistCodec. Pure functions; trees are owned by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <plist/plist.h>

#include "tessa_prefs/prefs_error.h"

namespace tessa_prefs {

enum class PrefsFormat : std::uint8_t {
  Plist = 0,        // written binary; the only format that loads, recognising both forms
  PlistBinary = 1,  // written binary
  PlistXml = 2,     // written as XML with the root element, one tab a level
};

// "plist" for every format.
std::string_view extension(PrefsFormat format);

struct PlistFree {
  void operator()(void* node) const {
    if (node != nullptr) plist_free(static_cast<plist_t>(node));
  }
};
using OwnedPlist = std::unique_ptr<void, PlistFree>;

// A value's property-list form: `static OwnedPlist write(const T&)` and
// `static std::expected<T, PlistError> read(plist_t root)`; declared beside the value's type.
template <typename T>
struct PlistCodec;

// The tree of non-empty bytes; UnsupportedLoadFormat unless `format` is Plist. A key given twice
// in the root dictionary is refused in either form ("duplicate field `k`").
std::expected<OwnedPlist, PrefsError> parse(std::string_view bytes, PrefsFormat format);
std::expected<std::string, PrefsError> encode(plist_t root, PrefsFormat format);

// Whether a string or key of the tree holds a zero byte. libplist 2.2 reads such texts from binary
// lists but aborts the process when one is read back out (plist_get_string_val, plist_dict_next_item
// with a key), so a tree holding one must be refused before anything reads it.
bool holds_zero_byte_text(plist_t root);

// "dictionary", "array", "boolean", "integer", "real", "string", "data", "date", "uid".
std::string_view kind_name(plist_t node);

// Calls `visit(key, value)` for each entry of a dictionary in its order, while it returns true.
void for_each_entry(plist_t dict, const std::function<bool(std::string_view key, plist_t value)>& visit);

// Empty bytes read as a default-constructed value.
template <typename T>
std::expected<T, PrefsError> from_bytes(std::string_view bytes, PrefsFormat format) {
  if (format != PrefsFormat::Plist) return std::unexpected(PrefsError{UnsupportedLoadFormat{}});
  if (bytes.empty()) return T{};
  auto tree = parse(bytes, format);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto value = PlistCodec<T>::read(static_cast<plist_t>(tree->get()));
  if (!value) return std::unexpected(PrefsError{std::move(value.error())});
  return std::move(*value);
}

template <typename T>
std::expected<std::string, PrefsError> to_bytes(const T& value, PrefsFormat format) {
  const OwnedPlist tree = PlistCodec<T>::write(value);
  return encode(static_cast<plist_t>(tree.get()), format);
}

}  // namespace tessa_prefs
