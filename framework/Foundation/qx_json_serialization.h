// The object layer's JSON serialiser over sorvik_utils::json, as the platform's serialiser behaves
// with no options: only an object or an array is read or written at the top level, and text is
// compact. Failures come back as errors of kQXJSONSerializationDomain. Stateless; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/qx_error.h"
#include "sorvik_utils/json/value.h"

namespace framework::foundation {

inline constexpr std::string_view kQXJSONSerializationDomain = "QXJSONSerialization";
inline constexpr std::int64_t kQXJSONSerializationErrorCode = 3840;

std::expected<sorvik_utils::json::Value, platform::foundation::QXError> JSONObjectWithText(std::string_view text);
std::expected<std::string, platform::foundation::QXError> dataWithJSONObject(const sorvik_utils::json::Value& object);
// A JSON number (integer or real) as a double; none for null or any other kind.
std::optional<double> QXJSONNumber(const sorvik_utils::json::Value* value);

}  // namespace framework::foundation
