#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model/legacy.h"

#include <cstdint>
#include <cstdlib>

#include <fmt/core.h>

namespace sorvik_runtime::store::workspace::app_profiles::model::legacy {

namespace {

Error plist_error(std::string text) { return Error{Error::Kind::Plist, std::move(text)}; }

std::optional<std::string> string_of(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* raw = nullptr;
  plist_get_string_val(node, &raw);
  if (raw == nullptr) return std::string();
  std::string out(raw);
  std::free(raw);
  return out;
}

// An array whose elements are all strings; none otherwise.
std::optional<std::vector<std::string>> strings_of(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_ARRAY) return std::nullopt;
  std::vector<std::string> out;
  const std::uint32_t n = plist_array_get_size(node);
  for (std::uint32_t i = 0; i < n; ++i) {
    auto s = string_of(plist_array_get_item(node, i));
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  return out;
}

std::string kind_name(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: return "boolean";
    case PLIST_UINT: return "integer";
    case PLIST_REAL: return "real";
    case PLIST_STRING: return "string";
    case PLIST_ARRAY: return "array";
    case PLIST_DICT: return "dictionary";
    case PLIST_DATE: return "date";
    case PLIST_DATA: return "data";
    case PLIST_UID: return "uid";
    default: return "value";
  }
}

}  // namespace

std::string debug_form(plist_t value) {
  if (value == nullptr) return "None";
  switch (plist_get_node_type(value)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(value, &b);
      return fmt::format("Boolean({})", b != 0);
    }
    case PLIST_UINT: {
      std::uint64_t u = 0;
      plist_get_uint_val(value, &u);
      return fmt::format("Integer({})", u);
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(value, &d);
      return fmt::format("Real({})", d);
    }
    case PLIST_STRING: return "String(\"" + string_of(value).value_or("") + "\")";
    case PLIST_ARRAY: return fmt::format("Array({} elements)", plist_array_get_size(value));
    case PLIST_DICT: return fmt::format("Dictionary({} entries)", plist_dict_get_size(value));
    case PLIST_DATE: return "Date";
    case PLIST_DATA: {
      std::uint64_t n = 0;
      plist_get_data_ptr(value, &n);
      return fmt::format("Data({} bytes)", n);
    }
    case PLIST_UID: {
      std::uint64_t u = 0;
      plist_get_uid_val(value, &u);
      return fmt::format("Uid({})", u);
    }
    default: return "Unknown";
  }
}

std::expected<OldAppShortcut, Error> OldAppShortcut::try_from(plist_t value) {
  if (value == nullptr || plist_get_node_type(value) != PLIST_DICT) {
    return std::unexpected(Error{Error::Kind::UnexpectedValue, debug_form(value)});
  }
  plist_t label = plist_dict_get_item(value, "label");
  if (label == nullptr) return std::unexpected(plist_error("missing field `label`"));
  auto label_text = string_of(label);
  if (!label_text) return std::unexpected(plist_error("invalid type: " + kind_name(label) + ", expected a string"));
  plist_t keys = plist_dict_get_item(value, "keys");
  if (keys == nullptr) return std::unexpected(plist_error("missing field `keys`"));
  OldAppShortcut out{std::move(*label_text), std::nullopt};
  if (auto one = string_of(keys)) {
    out.combinations = std::vector<std::string>{std::move(*one)};
  } else {
    out.combinations = strings_of(keys);
  }
  return out;
}

std::expected<OldAppProfile, Error> OldAppProfile::try_from(plist_t value) {
  if (value == nullptr || plist_get_node_type(value) != PLIST_DICT) {
    return std::unexpected(Error{Error::Kind::UnexpectedValue, debug_form(value)});
  }
  OldAppProfile out;
  if (plist_t id = plist_dict_get_item(value, "identifier")) {
    out.identifier = string_of(id);
    if (!out.identifier) return std::unexpected(plist_error("invalid type: " + kind_name(id) + ", expected a string"));
  }
  if (plist_t aliases = plist_dict_get_item(value, "aliases")) {
    out.aliases = strings_of(aliases);
    if (!out.aliases) return std::unexpected(plist_error("invalid type: " + kind_name(aliases) + ", expected a sequence of strings"));
  }
  plist_t sidebar = plist_dict_get_item(value, "sidebarShortcuts");
  if (sidebar == nullptr) return std::unexpected(plist_error("missing field `sidebarShortcuts`"));
  if (plist_get_node_type(sidebar) != PLIST_ARRAY) {
    return std::unexpected(plist_error("invalid type: " + kind_name(sidebar) + ", expected a sequence"));
  }
  for (std::uint32_t i = 0, n = plist_array_get_size(sidebar); i < n; ++i) {
    auto s = OldAppShortcut::try_from(plist_array_get_item(sidebar, i));
    if (!s) return std::unexpected(s.error().kind == Error::Kind::UnexpectedValue ? plist_error(s.error().text()) : s.error());
    out.sidebar_shortcuts.push_back(std::move(*s));
  }
  for (auto [key, slot] : {std::pair{"twoFingerTapShortcut", &out.two_finger_tap_shortcut},
                           std::pair{"threeFingerTapShortcut", &out.three_finger_tap_shortcut}}) {
    if (plist_t tap = plist_dict_get_item(value, key)) {
      auto s = OldAppShortcut::try_from(tap);
      if (!s) return std::unexpected(s.error().kind == Error::Kind::UnexpectedValue ? plist_error(s.error().text()) : s.error());
      *slot = std::move(*s);
    }
  }
  return out;
}

std::optional<v3::AppShortcut> to_app_shortcut(const OldAppShortcut& old) {
  if (!old.combinations) return std::nullopt;
  v3::AppShortcut out{old.label, {}};
  for (const auto& combination : *old.combinations) out.keys.push_back(str_to_key_strings(combination));
  return out;
}

std::optional<v3::AppShortcut> convert_legacy_shortcut(plist_t value) {
  auto old = OldAppShortcut::try_from(value);
  if (!old) return std::nullopt;
  return to_app_shortcut(*old);
}

}  // namespace sorvik_runtime::store::workspace::app_profiles::model::legacy
