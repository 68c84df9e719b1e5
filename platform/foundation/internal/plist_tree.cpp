#include "platform/foundation/internal/plist_tree.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "sorvik_utils/utf8.h"
#include "tessa_prefs/plist_bytes.h"

namespace platform::foundation::internal {
namespace {

using tessa_prefs::OwnedPlist;
namespace utf8 = sorvik_utils::utf8;

// Seconds from the Unix epoch to the property-list epoch, 2001-01-01 00:00:00 UTC.
constexpr std::int64_t kPlistEpoch = 978307200;

// The dates libplist's 32-bit seconds can hold, in microseconds from its epoch.
constexpr std::int64_t kEarliestDate = std::int64_t{std::numeric_limits<std::int32_t>::min()} * 1'000'000;
constexpr std::int64_t kLatestDate = std::int64_t{std::numeric_limits<std::int32_t>::max()} * 1'000'000;

// A date node's value from what libplist gives for it: the whole seconds toward zero and the
// fraction's size in microseconds. The fraction travels as a double and comes back cut, up to a
// microsecond short, so it is held to whole milliseconds, which come back exactly; a date beyond
// the 32-bit seconds (which libplist cannot give) is held at the nearest end.
std::int64_t date_micros(std::int32_t seconds, std::int32_t fraction) {
  const std::int64_t size = std::int64_t{fraction} < 0 ? -std::int64_t{fraction} : std::int64_t{fraction};
  std::int64_t micros = std::int64_t{seconds} * 1'000'000 + (seconds < 0 ? -size : size);
  micros = std::clamp(micros, kEarliestDate, kLatestDate);
  const std::int64_t millis = (micros >= 0 ? micros + 500 : micros - 500) / 1000;
  return std::clamp(millis * 1000, kEarliestDate, kLatestDate);
}

plist_t to_node(const PlistValue& value) {
  return std::visit(
      [](const auto& v) -> plist_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return plist_new_bool(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // libplist keeps one 64-bit integer kind; a negative number is its two's complement.
          return plist_new_uint(static_cast<std::uint64_t>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          return plist_new_real(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return plist_new_string(utf8::lossy(v).c_str());
        } else if constexpr (std::is_same_v<T, PlistData>) {
          return plist_new_data(reinterpret_cast<const char*>(v.bytes.data()), v.bytes.size());
        } else if constexpr (std::is_same_v<T, PlistDate>) {
          // Seconds toward zero and a fraction of the same sign: libplist adds the two, and reads
          // them back the same way (date_micros below).
          const auto micros = std::clamp(v.time_since_epoch().count() - kPlistEpoch * 1'000'000, kEarliestDate, kLatestDate);
          return plist_new_date(static_cast<std::int32_t>(micros / 1'000'000), static_cast<std::int32_t>(micros % 1'000'000));
        } else if constexpr (std::is_same_v<T, PlistArray>) {
          plist_t array = plist_new_array();
          for (const PlistValue& item : v) plist_array_append_item(array, to_node(item));
          return array;
        } else {
          plist_t dict = plist_new_dict();
          for (const auto& [key, item] : v) plist_dict_set_item(dict, utf8::lossy(key).c_str(), to_node(item));
          return dict;
        }
      },
      value.kind);
}

std::expected<PlistValue, std::string> from_node(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return PlistValue(flag != 0);
    }
    case PLIST_UINT: {
      std::uint64_t number = 0;
      plist_get_uint_val(node, &number);
      return PlistValue(static_cast<std::int64_t>(number));
    }
    case PLIST_REAL: {
      double real = 0;
      plist_get_real_val(node, &real);
      return PlistValue(real);
    }
    case PLIST_STRING: {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      std::string owned = utf8::lossy(text != nullptr ? text : "");
      std::free(text);
      return PlistValue(std::move(owned));
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      std::uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      PlistData data;
      if (bytes != nullptr) data.bytes.assign(bytes, bytes + length);
      std::free(bytes);
      return PlistValue(std::move(data));
    }
    case PLIST_DATE: {
      std::int32_t seconds = 0;
      std::int32_t micros = 0;
      plist_get_date_val(node, &seconds, &micros);
      return PlistValue(PlistDate(std::chrono::microseconds(kPlistEpoch * 1'000'000 + date_micros(seconds, micros))));
    }
    case PLIST_ARRAY: {
      PlistArray array;
      const std::uint32_t size = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < size; ++i) {
        auto item = from_node(plist_array_get_item(node, i));
        if (!item) return item;
        array.push_back(std::move(*item));
      }
      return PlistValue(std::move(array));
    }
    case PLIST_DICT: {
      PlistDictionary dict;
      std::string failure;
      tessa_prefs::for_each_entry(node, [&](std::string_view key, plist_t item) {
        auto value = from_node(item);
        if (!value) {
          failure = std::move(value.error());
          return false;
        }
        dict.insert_or_assign(utf8::lossy(key), std::move(*value));
        return true;
      });
      if (!failure.empty()) return std::unexpected(std::move(failure));
      return PlistValue(std::move(dict));
    }
    default:
      return std::unexpected("a " + std::string(tessa_prefs::kind_name(node)) + " is not a user-default value");
  }
}

}  // namespace

std::expected<std::string, std::string> to_binary(const PlistDictionary& dictionary) {
  const OwnedPlist root(to_node(PlistValue(dictionary)));
  auto bytes = tessa_prefs::encode(static_cast<plist_t>(root.get()), tessa_prefs::PrefsFormat::PlistBinary);
  if (!bytes) return std::unexpected(bytes.error().message());
  return std::move(*bytes);
}

std::expected<PlistDictionary, std::string> dictionary_from_bytes(std::string_view bytes) {
  if (bytes.empty()) return PlistDictionary{};
  auto tree = tessa_prefs::parse(bytes, tessa_prefs::PrefsFormat::Plist);
  if (!tree) return std::unexpected(tree.error().message());
  plist_t root = static_cast<plist_t>(tree->get());
  if (plist_get_node_type(root) != PLIST_DICT) {
    return std::unexpected("the list holds a " + std::string(tessa_prefs::kind_name(root)) + ", not a dictionary");
  }
  auto value = from_node(root);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::get<PlistDictionary>(std::move(value->kind));
}

}  // namespace platform::foundation::internal
