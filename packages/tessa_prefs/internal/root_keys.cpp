/*
 * Collects the root dictionary's keys with repeats kept, which lets the parser detect a key given
 * twice. XML is scanned as text by counting open dict and array elements, while a binary list is
 * walked as a tree.
 */
#include "tessa_prefs/internal/root_keys.h"

#include "tessa_prefs/plist_bytes.h"

namespace tessa_prefs::internal {

namespace {

// Skips a construct starting at `at` that is not an element ("<!--", "<?", "<!"); npos at the end.
std::size_t skip_markup(std::string_view xml, std::size_t at) {
  if (xml.substr(at).starts_with("<!--")) {
    // A comment may itself contain '>', so only its full terminator ends it.
    const std::size_t end = xml.find("-->", at + 4);
    return end == std::string_view::npos ? end : end + 3;
  }
  const std::size_t end = xml.find('>', at);
  return end == std::string_view::npos ? end : end + 1;
}

}  // namespace

std::vector<std::string> xml_root_keys(std::string_view xml) {
  std::vector<std::string> keys;
  int depth = 0;  // open dict and array elements
  bool in_root = false, root_done = false;
  std::size_t at = 0;
  while (!root_done && (at = xml.find('<', at)) != std::string_view::npos) {
    if (at + 1 < xml.size() && (xml[at + 1] == '!' || xml[at + 1] == '?')) {
      at = skip_markup(xml, at);
      continue;
    }
    const std::size_t end = xml.find('>', at);
    if (end == std::string_view::npos) break;
    const std::string_view tag = xml.substr(at + 1, end - at - 1);
    at = end + 1;
    // Tags are compared whole, so a self-closed dict or array matches no branch and leaves the
    // depth unchanged.
    if (tag == "dict" || tag == "array") {
      if (depth == 0 && tag == "dict") in_root = true;
      ++depth;
    } else if (tag == "/dict" || tag == "/array") {
      if (--depth == 0 && in_root) root_done = true;
    } else if (tag == "key" && in_root && depth == 1) {
      const std::size_t close = xml.find("</key>", at);
      if (close == std::string_view::npos) break;
      keys.emplace_back(xml.substr(at, close - at));
      at = close + 6;
    }
  }
  return keys;
}

std::vector<std::string> tree_root_keys(plist_t root) {
  std::vector<std::string> keys;
  if (plist_get_node_type(root) != PLIST_DICT) return keys;
  // The key is copied because for_each_entry frees its buffer once the visitor returns.
  for_each_entry(root, [&](std::string_view key, plist_t) {
    keys.emplace_back(key);
    return true;
  });
  return keys;
}

}  // namespace tessa_prefs::internal
