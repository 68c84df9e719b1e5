// JSON forms of the display records: `VendorInfo` as an object with exactly "vendor_id",
// "product_id", "serial", "week" and "year", in that order; sizes as {"width", "height"} (a float
// that is not finite as null); `Dpi` as {"computed": size}. Include only where JSON is handled.
#pragma once

#include "sorvik_utils/json/codec.h"
#include "tessa_monitor/dpi.h"
#include "tessa_monitor/monitor.h"
#include "tessa_monitor/screen.h"

namespace sorvik_utils::json::codec {

// A member of the wrong kind, or a number that does not fit its field, fails the read.
template <>
struct Codec<tessa_monitor::monitor::VendorInfo> {
  static void write(Writer& w, const tessa_monitor::monitor::VendorInfo& v);
  static Result<tessa_monitor::monitor::VendorInfo> read(Reader& r);
};

template <>
struct Codec<tessa_monitor::IntSize> {
  static void write(Writer& w, const tessa_monitor::IntSize& v);
  static Result<tessa_monitor::IntSize> read(Reader& r);
};

template <>
struct Codec<tessa_monitor::FloatSize> {
  static void write(Writer& w, const tessa_monitor::FloatSize& v);
  static Result<tessa_monitor::FloatSize> read(Reader& r);
};

template <>
struct Codec<tessa_monitor::dpi::Dpi> {
  static void write(Writer& w, const tessa_monitor::dpi::Dpi& v);
  static Result<tessa_monitor::dpi::Dpi> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec
