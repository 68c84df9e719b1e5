/*
 * Turns text into a JSON value and back, and refuses a bare scalar in both directions with the
 * same test and message. Failures of the reader, the writer and that test all pass through one
 * helper, so callers can tell them apart by description alone. Number lookup stands apart from
 * this and reports absence with an empty optional instead of an error.
 */
#include "framework/Foundation/qx_json_serialization.h"

#include <variant>

#include "sorvik_utils/json/reader.h"

namespace framework::foundation {

namespace {

constexpr std::string_view kTopLevel = "the top level of JSON text must be an object or an array";

platform::foundation::QXError serialization_error(std::string description) {
  return {std::string(kQXJSONSerializationDomain), kQXJSONSerializationErrorCode, std::move(description)};
}

bool is_container(const sorvik_utils::json::Value& value) {
  return value.as_object() != nullptr || value.as_array() != nullptr;
}

}  // namespace

std::expected<sorvik_utils::json::Value, platform::foundation::QXError> JSONObjectWithText(std::string_view text) {
  auto parsed = sorvik_utils::json::reader::parse(text);
  if (!parsed) return std::unexpected(serialization_error(parsed.error().text()));
  // The reader's success is not enough: a bare 42 that it accepts is still turned away here.
  if (!is_container(*parsed)) return std::unexpected(serialization_error(std::string(kTopLevel)));
  return std::move(*parsed);
}

std::expected<std::string, platform::foundation::QXError> dataWithJSONObject(const sorvik_utils::json::Value& object) {
  if (!is_container(object)) return std::unexpected(serialization_error(std::string(kTopLevel)));
  std::string text;
  std::string error;
  if (!sorvik_utils::json::value::write(text, object, sorvik_utils::json::Format::Compact, &error)) {
    return std::unexpected(serialization_error(std::move(error)));
  }
  return text;
}

std::optional<double> QXJSONNumber(const sorvik_utils::json::Value* value) {
  if (value == nullptr) return std::nullopt;
  return std::visit(
      [](const auto& v) -> std::optional<double> {
        using V = std::decay_t<decltype(v)>;
        // The held type must match exactly, so a bool gives none rather than 1. Integers above
        // 2^53 may round: 9007199254740993 becomes 9007199254740992.
        if constexpr (std::is_same_v<V, std::uint64_t> || std::is_same_v<V, std::int64_t> ||
                      std::is_same_v<V, double>) {
          return static_cast<double>(v);
        } else {
          return std::nullopt;
        }
      },
      value->data());
}

}  // namespace framework::foundation
