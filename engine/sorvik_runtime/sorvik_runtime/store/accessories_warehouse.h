// The accessories-news node ("accessories_warehouse"): the newest news the user has seen, and the
// news to announce now with the shop's default address. Both published by the server.
#pragma once

#include <optional>
#include <string>

#include "sorvik_utils/json/codec.h"
#include "sorvik_runtime/sorvik_runtime/store/node.h"

namespace sorvik_runtime::store::accessories_warehouse {

// A date and time in UTC; stored as RFC 3339 text with the suffix "Z".
using UtcDateTime = sorvik_utils::json::codec::UtcTimestamp;

// The shop's address used when there is no news.
inline constexpr std::string_view kDefaultShopUrl = "https://shop.tessaron.com/collections/shop-tessaron";

struct NewItemsInfo {
  std::optional<UtcDateTime> new_items_timestamp;
  std::optional<std::string> new_items_url;
  std::string default_url;

  // No news, the shop's default address.
  static NewItemsInfo no_news() { return NewItemsInfo{std::nullopt, std::nullopt, std::string(kDefaultShopUrl)}; }
  friend bool operator==(const NewItemsInfo&, const NewItemsInfo&) = default;
};

inline type_info::TypeInfo ffi_type(std::type_identity<NewItemsInfo>) {
  return type_info::custom("sorvik_runtime::store::accessories_warehouse::NewItemsInfo");
}

#define SORVIK_ACCESSORIES_WAREHOUSE_KEYS(P, N)                                                      \
  P(last_known_whats_new_timestamp, std::optional<UtcDateTime>, Persistent, Server, std::nullopt)    \
  P(new_items_info, NewItemsInfo, Temporary, Server, NewItemsInfo::no_news())

class AccessoriesWarehouse : public node::NodeBase {
  SORVIK_NODE_DECLARE(AccessoriesWarehouse)
  SORVIK_ACCESSORIES_WAREHOUSE_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)
};

}  // namespace sorvik_runtime::store::accessories_warehouse

namespace sorvik_runtime_core::ffi::ty {
template <>
struct KnownType<sorvik_utils::json::codec::UtcTimestamp> {
  static Type ffi_type() { return Type::custom("sorvik_runtime::store::accessories_warehouse::UtcDateTime"); }
};
}  // namespace sorvik_runtime_core::ffi::ty

namespace sorvik_utils::json::codec {

template <>
struct Codec<sorvik_runtime::store::accessories_warehouse::NewItemsInfo> {
  static void write(Writer& w, const sorvik_runtime::store::accessories_warehouse::NewItemsInfo& v);
  static Result<sorvik_runtime::store::accessories_warehouse::NewItemsInfo> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec
