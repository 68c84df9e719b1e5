/*
 * Converts between property-list bytes and libplist trees, and walks the entries of a dictionary.
 * Parsing builds the tree first, then refuses texts with zero bytes, then repeated root keys, and
 * hands over ownership only when both checks pass. Encoding copies libplist's buffer into a string
 * and releases the original.
 */
#include "tessa_prefs/plist_bytes.h"

#include <optional>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "tessa_prefs/internal/root_keys.h"

namespace tessa_prefs {

namespace {

constexpr std::string_view kBinaryMagic = "bplist00";

// A key given twice in the root dictionary: the first repeat.
std::optional<std::string> repeated_key(const std::vector<std::string>& keys) {
  // The views point into the vector's strings, which must stay unchanged while the set is in use.
  std::set<std::string_view> seen;
  for (const std::string& key : keys) {
    if (!seen.insert(key).second) return key;
  }
  return std::nullopt;
}


}  // namespace

std::string_view extension(PrefsFormat) { return "plist"; }

std::expected<OwnedPlist, PrefsError> parse(std::string_view bytes, PrefsFormat format) {
  if (format != PrefsFormat::Plist) return std::unexpected(PrefsError{UnsupportedLoadFormat{}});
  // libplist takes 32-bit lengths; a preferences file is a few hundred bytes.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max() / 2)
    return std::unexpected(PrefsError{PlistError{"the property list is too large"}});
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);  // binary or XML
  if (root == nullptr) return std::unexpected(PrefsError{PlistError{"the bytes are not a property list"}});
  // Owned from here on, so the refusals below free the tree.
  OwnedPlist tree(root);
  // Must stay ahead of the key walk, which reads keys back out of a binary tree.
  if (holds_zero_byte_text(root)) return std::unexpected(PrefsError{PlistError{"a text of the property list holds a zero byte"}});
  const auto keys = bytes.starts_with(kBinaryMagic) ? internal::tree_root_keys(root) : internal::xml_root_keys(bytes);
  if (auto repeated = repeated_key(keys)) {
    return std::unexpected(PrefsError{PlistError{"duplicate field `" + *repeated + "`"}});
  }
  return tree;
}

std::expected<std::string, PrefsError> encode(plist_t root, PrefsFormat format) {
  char* out = nullptr;
  std::uint32_t length = 0;
  const bool xml = format == PrefsFormat::PlistXml;
  xml ? plist_to_xml(root, &out, &length) : plist_to_bin(root, &out, &length);
  if (out == nullptr) return std::unexpected(PrefsError{PlistError{"the value could not be written as a property list"}});
  // Built with the explicit length because binary output may contain zero bytes.
  std::string bytes(out, length);
  xml ? plist_to_xml_free(out) : plist_to_bin_free(out);
  return bytes;
}

bool holds_zero_byte_text(plist_t root) {
  // The XML writer copies every text whole, its length included.
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  const bool found = xml != nullptr && std::memchr(xml, 0, length) != nullptr;
  plist_to_xml_free(xml);
  return found;
}

void for_each_entry(plist_t dict, const std::function<bool(std::string_view key, plist_t value)>& visit) {
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dict, &iter);
  for (bool more = true; more;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, iter, &key, &value);
    // A null key or value marks the end, and the visitor is then not called. The key view is valid
    // only during the call, as its buffer is freed next; the value still belongs to the tree.
    more = key != nullptr && value != nullptr && visit(key, value);
    std::free(key);
  }
  std::free(iter);
}

std::string_view kind_name(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN:
      return "boolean";
    case PLIST_UINT:
      return "integer";
    case PLIST_REAL:
      return "real";
    case PLIST_STRING:
      return "string";
    case PLIST_ARRAY:
      return "array";
    case PLIST_DICT:
      return "dictionary";
    case PLIST_DATE:
      return "date";
    case PLIST_DATA:
      return "data";
    case PLIST_KEY:
      return "key";
    case PLIST_UID:
      return "uid";
    default:
      return "none";
  }
}

}  // namespace tessa_prefs
