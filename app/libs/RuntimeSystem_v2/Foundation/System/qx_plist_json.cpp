/*
 * Converts property-list values to JSON and back by walking nested containers recursively. Each
 * direction visits the held alternative and builds a new value, calling itself for the elements of
 * arrays and dictionaries. Writing can fail and then gives no partial result; reading has no
 * failure path of its own. The last function only formats an error as text.
 */
#include "app/libs/RuntimeSystem_v2/Foundation/System/qx_plist_json.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <type_traits>

namespace app::runtime_system {

namespace json = sorvik_utils::json;

std::expected<json::Value, std::string> jsonFromPlist(const QXPlist& value) {
  return std::visit(
      [&](const auto& held) -> std::expected<json::Value, std::string> {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> ||
                      std::is_same_v<T, std::string>) {
          return json::Value(held);
        } else if constexpr (std::is_same_v<T, QXPlistNull>) {
          return json::Value(nullptr);
        } else if constexpr (std::is_same_v<T, QXPlistArray>) {
          json::Array out;
          out.reserve(held.size());
          for (const auto& element : held) {
            auto converted = jsonFromPlist(element);
            // The first failure ends the whole walk. The message made at the innermost element is
            // handed up unchanged, so it names that element's class and not the container's.
            if (!converted) return converted;
            out.push_back(std::move(*converted));
          }
          return json::Value(std::move(out));
        } else if constexpr (std::is_same_v<T, QXPlistDictionary>) {
          json::Object out;
          for (const auto& [key, element] : held) {
            auto converted = jsonFromPlist(element);
            if (!converted) return converted;
            out.emplace(key, std::move(*converted));
          }
          return json::Value(std::move(out));
        } else {
          return std::unexpected(fmt::format("Invalid type in JSON write ({})", plistClassName(value)));
        }
      },
      value.kind());
}

QXPlist plistFromJson(const json::Value& value) {
  return std::visit(
      [](const auto& held) -> QXPlist {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return QXPlistNull{};
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          // Numbers above 9223372036854775807 do not fit the signed integer, where a cast would
          // turn 2^63 negative. They become a double, which may round the low digits.
          if (held > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<double>(held);
          }
          return static_cast<std::int64_t>(held);
        } else if constexpr (std::is_same_v<T, json::Array>) {
          QXPlistArray out;
          out.reserve(held.size());
          for (const auto& element : held) out.push_back(plistFromJson(element));
          return out;
        } else if constexpr (std::is_same_v<T, json::Object>) {
          QXPlistDictionary out;
          for (const auto& [key, element] : held) out.emplace(key, plistFromJson(element));
          return out;
        } else {
          // The remaining alternatives are plain values that QXPlist takes directly, so they need
          // no conversion here.
          return held;
        }
      },
      value.data());
}

std::string describeError(const platform::foundation::QXError& error) {
  return fmt::format("Error Domain={} Code={} \"{}\"", error.domain, error.code, error.description);
}

}  // namespace app::runtime_system
