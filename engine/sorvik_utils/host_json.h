// JSON form of host::HostSpace: the unit value null.
#pragma once

#include "sorvik_utils/host.h"
#include "sorvik_utils/json/codec.h"

namespace sorvik_utils::json::codec {

// Reads only null; anything else fails with "invalid type: <found>, expected unit struct HostSpace".
template <>
struct Codec<host::HostSpace> {
  static void write(Writer& w, host::HostSpace) { w.null(); }
  static Result<host::HostSpace> read(Reader& r) { return read_unit<host::HostSpace>(r, "unit struct HostSpace"); }
};

}  // namespace sorvik_utils::json::codec
