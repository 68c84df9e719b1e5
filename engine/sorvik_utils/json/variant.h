// Reading of enumerations with named variants (the state tree's `MouseButton`,
// `PencilGestureAction` and `WindowsInfo`, the sealed socket's keys): a variant without data is
// its name as a string; a variant with data is an object whose one member is named after the
// variant and holds the data.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "sorvik_utils/json/codec.h"

namespace sorvik_utils::json::variant {

// What a variant carries, for the failure text of a bare name where data is needed.
enum class Carries { Nothing, OneValue, Fields };

struct VariantTag {
  std::size_t index = 0;
  bool tagged = false;  // the object form is open: read the data, then close_tagged
};

// Reads a string naming a variant, or opens the object form and reads its member name. A bare
// name of a variant that carries data fails ("invalid type: unit variant, expected newtype
// variant"); an unknown name fails with the unknown-variant text; any other value fails with
// "expected value".
codec::Result<VariantTag> read_tag(Reader& r, std::span<const std::string_view> names, std::span<const Carries> carries);

// After the data of the object form: the object must close here ("expected value" otherwise).
codec::Result<void> close_tagged(Reader& r);

// "unknown variant `x`, expected one of `A`, `B`, `C`" ("`A` or `B`" for two).
std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names);

}  // namespace sorvik_utils::json::variant
