// The profiles and shortcuts of the previous generation's property-list store, as the legacy
// import reads them, and their conversion into the current shortcut. Reading takes a
// property-list value (libplist node, borrowed, never freed here) or the bytes of a property
// list; unknown keys are ignored, a record key given twice or of the wrong kind refuses the whole
// record, and a failed read never yields a partial record.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <plist/plist.h>

#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model/v3.h"

namespace sorvik_runtime::store::workspace::app_profiles::model::legacy {

struct OldAppShortcut {
  std::string label;
  // The key combinations: "keys" as one string is one combination, an array of strings one per
  // element; none when "keys" holds anything else (such a shortcut cannot be converted).
  std::optional<std::vector<std::string>> combinations;

  // A dictionary with a string "label" and any "keys"; UnexpectedValue (with the value's debug
  // form) for a value that is not a dictionary, Plist for a dictionary that does not read or that
  // holds a UID anywhere (a value the property list's XML form cannot express).
  static std::expected<OldAppShortcut, Error> try_from(plist_t value);
  // The same from the bytes of a binary, XML or text property list.
  static std::expected<OldAppShortcut, Error> from_bytes(std::string_view bytes);
};

struct OldAppProfile {
  std::optional<std::string> identifier;
  std::optional<std::vector<std::string>> aliases;
  std::vector<OldAppShortcut> sidebar_shortcuts;
  std::optional<OldAppShortcut> two_finger_tap_shortcut;
  std::optional<OldAppShortcut> three_finger_tap_shortcut;

  // Optional "identifier", "aliases" (strings), "twoFingerTapShortcut", "threeFingerTapShortcut";
  // required "sidebarShortcuts", an array of shortcut dictionaries. Errors as for shortcuts.
  static std::expected<OldAppProfile, Error> try_from(plist_t value);
  static std::expected<OldAppProfile, Error> from_bytes(std::string_view bytes);
};

// The label unchanged and each combination split into key names; none when the combinations
// could not be read.
std::optional<v3::AppShortcut> to_app_shortcut(const OldAppShortcut& old);

// What the legacy import does with one old shortcut value: read and convert, or none (silently).
std::optional<v3::AppShortcut> convert_legacy_shortcut(plist_t value);

// The sidebar of a legacy profile: per element of `legacy` (an array, borrowed), a data value
// stands for a copy of `fallback`'s sidebar shortcut at the same position (nothing when it has
// none there), anything else is converted with convert_legacy_shortcut (nothing when it does not
// convert). Positions count in `legacy`, not in the result. Not an array: an empty list.
std::vector<v3::AppShortcut> sidebar_shortcuts_from_legacy(plist_t legacy, const v3::AppProfile& fallback);

// A short debug form of a property-list value, for log lines ("Integer(7)", "Data(2 bytes)").
std::string debug_form(plist_t value);

}  // namespace sorvik_runtime::store::workspace::app_profiles::model::legacy
