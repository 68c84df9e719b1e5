// The orivane node ("orivane"): the mirrored region: on which display it was chosen, that
// display's size at the time, the rectangle, the client size it was made for, and whether resizing
// keeps proportions. All persistent, all published by the server.
#pragma once

#include <optional>
#include <string>

#include "sorvik_runtime/sorvik_runtime/store/node.h"
#include "sorvik_runtime/sorvik_runtime/store/types.h"

namespace sorvik_runtime::store::orivane {

// The display of the stored region as the decimal text of its numeric identifier; absent when no
// region is stored. The node does not check the text.
struct ScreenIdentifier {
  std::optional<std::string> text;
  friend bool operator==(const ScreenIdentifier&, const ScreenIdentifier&) = default;
};

inline type_info::TypeInfo ffi_type(std::type_identity<ScreenIdentifier>) {
  return type_info::custom("sorvik_runtime::store::orivane::ScreenIdentifier");
}

#define SORVIK_ORIVANE_KEYS(P, N)                                                              \
  P(screen_identifier, ScreenIdentifier, Persistent, Server, ScreenIdentifier{})               \
  P(screen_size, std::optional<types::ScreenSize>, Persistent, Server, std::nullopt)           \
  P(selected_frame, types::Rect, Persistent, Server, types::Rect{})                            \
  P(client_size, types::Size, Persistent, Server, types::Size{})                               \
  P(proportional_resize, bool, Persistent, Server, true)

class Orivane : public node::NodeBase {
  SORVIK_NODE_DECLARE(Orivane)
  SORVIK_ORIVANE_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)

  void set_client_size(float width, float height) const { set_client_size(types::Size{width, height}); }
};

}  // namespace sorvik_runtime::store::orivane

namespace sorvik_utils::json::codec {

template <>
struct Codec<sorvik_runtime::store::orivane::ScreenIdentifier> {
  static void write(Writer& w, const sorvik_runtime::store::orivane::ScreenIdentifier& v) {
    Codec<std::optional<std::string>>::write(w, v.text);
  }
  static Result<sorvik_runtime::store::orivane::ScreenIdentifier> read(Reader& r) {
    auto text = Codec<std::optional<std::string>>::read(r);
    if (!text) return std::unexpected(text.error());
    return sorvik_runtime::store::orivane::ScreenIdentifier{std::move(*text)};
  }
};

}  // namespace sorvik_utils::json::codec
