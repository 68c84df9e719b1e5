// Reading and writing of enumerations with named variants (`MouseButton`, `PencilGestureAction`,
// `WindowsInfo`): a variant without data is its name as a string; a variant with data is an
// object whose one member is named after the variant and holds the data. The frame's record and
// code helpers have no form for these, so the three types share this one.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "sorvik_utils/json/codec.h"

namespace sorvik_runtime::store::workspace::variant_io {

using kv_db::json::ReadError;
using kv_db::json::Reader;
using kv_db::json::codec::Result;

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
Result<VariantTag> read_tag(Reader& r, std::span<const std::string_view> names, std::span<const Carries> carries);

// After the data of the object form: the object must close here ("expected value" otherwise).
Result<void> close_tagged(Reader& r);

// "unknown variant `x`, expected one of `A`, `B`, `C`" ("`A` or `B`" for two).
std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names);

}  // namespace sorvik_runtime::store::workspace::variant_io
