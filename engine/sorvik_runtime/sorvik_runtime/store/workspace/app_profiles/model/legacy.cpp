/*
 * Reads old shortcut and profile records from libplist values or property-list bytes and converts
 * shortcuts into the v3 form. The public entry points go through decode_value or decode_bytes,
 * which run read_shortcut or read_profile and turn a ReaderError into the model's Error. A member
 * of the wrong type refuses the whole record, except that unusable "keys" only leave a shortcut
 * without combinations, for which to_app_shortcut later yields none. sidebar_shortcuts_from_legacy
 * applies the conversion to a whole sidebar and fills data elements from a fallback profile.
 */
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles/model/legacy.h"

#include <array>
#include <cstdint>

#include <fmt/core.h>

#include "sorvik_runtime/sorvik_runtime/store/legacy_importer/plist_reader.h"

namespace sorvik_runtime::store::workspace::app_profiles::model::legacy {

namespace {

namespace reader = legacy_importer::plist_reader;
using reader::Field;
using reader::ReaderError;

constexpr std::string_view kShortcutRecord = "struct OldAppShortcut";
constexpr std::string_view kProfileRecord = "struct OldAppProfile";

Error plist_error(const ReaderError& e) { return Error{Error::Kind::Plist, e.text()}; }

// The error of a typed member: a nested record that is not a dictionary is the member's invalid
// type, not the caller's unexpected value.
ReaderError as_member_error(const ReaderError& e) {
  // Other kinds pass through untouched; for the changed kind the detail text is kept.
  if (e.kind != ReaderError::Kind::UnexpectedValue) return e;
  return ReaderError{ReaderError::Kind::InvalidType, e.detail};
}

// All or nothing: the first element that is not a string ends the read, and the error describes
// that element, not the array. An empty array gives an empty list, which is a success.
std::expected<std::vector<std::string>, ReaderError> strings_of(plist_t value, std::string_view expected) {
  if (!reader::is(value, PLIST_ARRAY)) return std::unexpected(reader::invalid_type(value, expected));
  std::vector<std::string> out;
  for (std::uint32_t i = 0, n = plist_array_get_size(value); i < n; ++i) {
    plist_t item = plist_array_get_item(value, i);
    auto s = reader::string(item);
    if (!s) return std::unexpected(reader::invalid_type(item, "a string"));
    out.push_back(std::move(*s));
  }
  return out;
}

// "keys" as one text (one combination) or an array of texts (one each); none for anything else.
std::optional<std::vector<std::string>> combinations_of(plist_t keys) {
  // The single string is tried first, so "cz" is one combination of two keys, while the array
  // ["c", "z"] is two combinations of one key each. An empty array gives an engaged but empty
  // list, which still converts, unlike none.
  if (auto one = reader::string(keys)) return std::vector<std::string>{std::move(*one)};
  auto many = strings_of(keys, "a sequence");
  if (!many) return std::nullopt;
  return std::move(*many);
}

std::expected<OldAppShortcut, ReaderError> read_shortcut(plist_t value) {
  static constexpr std::array<Field, 2> kFields{{{"label", true}, {"keys", true}}};
  OldAppShortcut out;
  // The callback's field number is the position in kFields, so reordering that table means
  // changing the tests on `field` too.
  auto done = reader::read_record(value, kShortcutRecord, kFields, [&](std::size_t field, plist_t item) -> std::expected<void, ReaderError> {
    if (field == 0) {
      auto label = reader::string(item);
      if (!label) return std::unexpected(reader::invalid_type(item, "a string"));
      out.label = std::move(*label);
    } else {
      // No error is raised here, unlike for the label: a shortcut with odd "keys" is still read,
      // so it does not refuse the profile around it and only fails to convert later.
      out.combinations = combinations_of(item);
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

std::expected<OldAppProfile, ReaderError> read_profile(plist_t value) {
  static constexpr std::array<Field, 5> kFields{{{"identifier", false},
                                                 {"aliases", false},
                                                 {"sidebarShortcuts", true},
                                                 {"twoFingerTapShortcut", false},
                                                 {"threeFingerTapShortcut", false}}};
  OldAppProfile out;
  auto done = reader::read_record(value, kProfileRecord, kFields, [&](std::size_t field, plist_t item) -> std::expected<void, ReaderError> {
    switch (field) {
      case 0: {
        auto id = reader::string(item);
        if (!id) return std::unexpected(reader::invalid_type(item, "a string"));
        out.identifier = std::move(*id);
        return {};
      }
      // The list is set only when the key is present, so absent aliases stay distinct from an
      // empty list.
      case 1: {
        auto aliases = strings_of(item, "a sequence of strings");
        if (!aliases) return std::unexpected(aliases.error());
        out.aliases = std::move(*aliases);
        return {};
      }
      case 2: {
        if (!reader::is(item, PLIST_ARRAY)) return std::unexpected(reader::invalid_type(item, "a sequence"));
        // One shortcut that does not read refuses the whole profile; shortcuts are not skipped at
        // this stage, so the list keeps the array's length and order.
        for (std::uint32_t i = 0, n = plist_array_get_size(item); i < n; ++i) {
          auto s = read_shortcut(plist_array_get_item(item, i));
          if (!s) return std::unexpected(as_member_error(s.error()));
          out.sidebar_shortcuts.push_back(std::move(*s));
        }
        return {};
      }
      // Covers fields 3 and 4, the two tap shortcuts, which differ only in the member they fill.
      default: {
        auto s = read_shortcut(item);
        if (!s) return std::unexpected(as_member_error(s.error()));
        (field == 3 ? out.two_finger_tap_shortcut : out.three_finger_tap_shortcut) = std::move(*s);
        return {};
      }
    }
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

// Decoding a record from a value found inside the legacy data is defined as writing it out as an
// XML property list and reading that back. libplist's XML form is lossless for every kind except
// UIDs (which it silently turns into "CF$UID" dictionaries instead of refusing them), so the
// value is read directly, after refusing what the XML writer cannot express.
template <typename Record>
std::expected<Record, Error> decode_value(plist_t value, std::expected<Record, ReaderError> (*read)(plist_t)) {
  // The dictionary test runs before the UID test, so an array that holds a UID is reported as
  // UnexpectedValue with its debug form, not as a Plist error.
  if (!reader::is(value, PLIST_DICT)) return std::unexpected(Error{Error::Kind::UnexpectedValue, debug_form(value)});
  // The whole value is searched before any member is read, so a UID under a key that the record
  // ignores refuses it as well.
  if (reader::holds_uid(value)) {
    return std::unexpected(plist_error(ReaderError{ReaderError::Kind::Writer, "a UID cannot be written as XML"}));
  }
  auto record = read(value);
  if (!record) return std::unexpected(plist_error(record.error()));
  return std::move(*record);
}

// The tree lives only as long as this call. The records hold their own strings and no plist_t, so
// they may outlive it. Failures of the parse and of the record both come out as Kind::Plist.
template <typename Record>
std::expected<Record, Error> decode_bytes(std::string_view bytes, std::expected<Record, ReaderError> (*read)(plist_t)) {
  auto tree = reader::read_bytes(bytes);
  if (!tree) return std::unexpected(plist_error(tree.error()));
  auto record = read(tree->get());
  if (!record) return std::unexpected(plist_error(record.error()));
  return std::move(*record);
}

}  // namespace

// Containers and data show only their size, which keeps a log line short however large the value
// is. The reader results for booleans, integers and reals are dereferenced without a test because
// the switch has already fixed the node type.
std::string debug_form(plist_t value) {
  if (value == nullptr) return "None";
  switch (plist_get_node_type(value)) {
    case PLIST_BOOLEAN: return fmt::format("Boolean({})", *reader::boolean(value));
    case PLIST_UINT: return fmt::format("Integer({})", *reader::integer_text(value));
    case PLIST_REAL: return fmt::format("Real({})", *reader::real(value));
    case PLIST_STRING: return "String(\"" + reader::string(value).value_or("") + "\")";
    case PLIST_ARRAY: return fmt::format("Array({} elements)", plist_array_get_size(value));
    case PLIST_DICT: return fmt::format("Dictionary({} entries)", plist_dict_get_size(value));
    case PLIST_DATE: return "Date";
    case PLIST_DATA: {
      std::uint64_t n = 0;
      // Gives a pointer into the node rather than a copy, so there is nothing to free; only the
      // length is used.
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

std::expected<OldAppShortcut, Error> OldAppShortcut::try_from(plist_t value) { return decode_value(value, &read_shortcut); }

std::expected<OldAppShortcut, Error> OldAppShortcut::from_bytes(std::string_view bytes) {
  return decode_bytes(bytes, &read_shortcut);
}

std::expected<OldAppProfile, Error> OldAppProfile::try_from(plist_t value) { return decode_value(value, &read_profile); }

std::expected<OldAppProfile, Error> OldAppProfile::from_bytes(std::string_view bytes) {
  return decode_bytes(bytes, &read_profile);
}

// Case and order are kept: the combinations "cZ" and "b" become the keys [["c", "Z"], ["b"]].
std::optional<v3::AppShortcut> to_app_shortcut(const OldAppShortcut& old) {
  if (!old.combinations) return std::nullopt;
  v3::AppShortcut out{old.label, {}};
  for (const auto& combination : *old.combinations) out.keys.push_back(str_to_key_strings(combination));
  return out;
}

// A value that does not read and one whose combinations are unusable both end as none, and the
// error text is dropped, so a caller that wants the reason must use OldAppShortcut::try_from.
std::optional<v3::AppShortcut> convert_legacy_shortcut(plist_t value) {
  auto old = OldAppShortcut::try_from(value);
  if (!old) return std::nullopt;
  return to_app_shortcut(*old);
}

std::vector<v3::AppShortcut> sidebar_shortcuts_from_legacy(plist_t legacy, const v3::AppProfile& fallback) {
  std::vector<v3::AppShortcut> out;
  if (!reader::is(legacy, PLIST_ARRAY)) return out;
  for (std::uint32_t i = 0, n = plist_array_get_size(legacy); i < n; ++i) {
    plist_t element = plist_array_get_item(legacy, i);
    if (reader::is(element, PLIST_DATA)) {
      // The index is the position in `legacy`, not the size of `out`. With the elements data,
      // unconvertible, data and a fallback of three shortcuts, the result is fallback shortcuts 0
      // and 2; with a fallback of two, it is shortcut 0 alone.
      if (i < fallback.sidebar_shortcuts.size()) out.push_back(fallback.sidebar_shortcuts[i]);
    } else if (auto converted = convert_legacy_shortcut(element)) {
      out.push_back(std::move(*converted));
    }
  }
  return out;
}

}  // namespace sorvik_runtime::store::workspace::app_profiles::model::legacy
