// JSON form of client::ClientSpace: the unit value null.
#pragma once

#include "sorvik_utils/client.h"
#include "sorvik_utils/json/codec.h"

namespace sorvik_utils::json::codec {

// Reads only null; anything else fails with "invalid type: <found>, expected unit struct ClientSpace".
template <>
struct Codec<client::ClientSpace> {
  static void write(Writer& w, client::ClientSpace) { w.null(); }
  static Result<client::ClientSpace> read(Reader& r) { return read_unit<client::ClientSpace>(r, "unit struct ClientSpace"); }
};

}  // namespace sorvik_utils::json::codec
