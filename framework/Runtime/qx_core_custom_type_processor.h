// JSON forms of the store's custom geometry types and the values the type-directed accessors of the
// state-store bridge exchange. Sizes and points are read at 32-bit float precision, rects at
// double. Of the custom type names only the point converts; the two flag types count as unsigned
// 32-bit values. Stateless; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "framework/Foundation/geometry.h"
#include "framework/Runtime/qx_core_state_sync_type_info.h"
#include "sorvik_utils/json/value.h"

namespace framework::runtime {

inline constexpr std::string_view kQXCorePointTypeName = "sorvik_runtime::store::types::Point";
inline constexpr std::string_view kQXCoreAccessoryPositionFlagsTypeName =
    "sorvik_runtime::store::workspace::AccessoryPositionFlags";
inline constexpr std::string_view kQXCoreInputModeTypeName = "sorvik_runtime::store::drawing::InputMode";

inline constexpr std::string_view kUnimplementedExceptionName = "Unimplemented";
inline constexpr std::string_view kInvalidTypeExceptionName = "InvalidType";

// One value of a keypath's own type: Boolean, 32-bit float, signed integer, unsigned 8-bit,
// unsigned integer, text, or a point.
using QXCoreValue = std::variant<bool, float, std::int64_t, std::uint8_t, std::uint64_t, std::string,
                                 foundation::CGPoint>;

class QXCoreCustomTypeProcessor {
 public:
  static foundation::CGRect rectForJSON(const sorvik_utils::json::Value& json);
  static sorvik_utils::json::Value JSONForRect(const foundation::CGRect& rect);
  static foundation::CGSize sizeForJSON(const sorvik_utils::json::Value& json);
  static sorvik_utils::json::Value JSONForSize(const foundation::CGSize& size);
  static foundation::CGRect valueRectForJSON(const sorvik_utils::json::Value& json);
  static foundation::CGPoint valuePointForJSON(const sorvik_utils::json::Value& json);
  static sorvik_utils::json::Value jsonForPointValue(const foundation::CGPoint& point);

  // The two flag types become tag 6 without a class; every other info is returned as it is.
  static std::shared_ptr<const QXCoreStateSyncTypeInfo> adjustedTypeInfo(
      std::shared_ptr<const QXCoreStateSyncTypeInfo> info);

  // Only the point type converts; any other name throws NamedException "InvalidType".
  static QXCoreValue nativeObjectForCustomType(const QXCoreStateSyncTypeInfo& info,
                                               const sorvik_utils::json::Value& json);
  // None when the object is not a point.
  static std::optional<sorvik_utils::json::Value> jsonObjectForCustomType(const QXCoreStateSyncTypeInfo& info,
                                                                          const QXCoreValue& object);
};

}  // namespace framework::runtime
