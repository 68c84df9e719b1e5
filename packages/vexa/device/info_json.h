// The serialised form of `VexaUnitType`: the variant's name as a JSON string.
#pragma once

#include "sorvik_utils/json/codec.h"
#include "vexa/device/info.h"

namespace sorvik_utils::json::codec {

template <>
struct Codec<vexa::device::info::VexaUnitType> {
  static void write(Writer& w, vexa::device::info::VexaUnitType type);
  // An unknown name fails with the unknown-variant text, any other value with "expected value".
  static Result<vexa::device::info::VexaUnitType> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec
