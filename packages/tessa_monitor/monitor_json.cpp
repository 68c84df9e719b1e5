/*
 * Defines how vendor data, sizes and dots-per-inch values are written to and read from JSON. Each
 * type has one constant table tying key names to members, and its codec's write and read both go
 * through that table, so the two directions cannot drift apart.
 */
#include "tessa_monitor/monitor_json.h"

#include "sorvik_utils/json/record.h"

namespace sorvik_utils::json::codec {
namespace {

using tessa_monitor::FloatSize;
using tessa_monitor::IntSize;
using tessa_monitor::dpi::Dpi;
using tessa_monitor::monitor::VendorInfo;

// The quoted keys are the external format: renaming a C++ member is harmless, but changing a key
// stops earlier JSON from matching.
constexpr auto kVendorInfo = record<VendorInfo>("VendorInfo", member("vendor_id", &VendorInfo::vendor_id),
                                                member("product_id", &VendorInfo::product_id), member("serial", &VendorInfo::serial),
                                                member("week", &VendorInfo::week), member("year", &VendorInfo::year));

constexpr auto kIntSize = record<IntSize>("ScreenSize", member("width", &IntSize::width), member("height", &IntSize::height));

// JSON has no notation for NaN or infinity, so the floating-point members go through FiniteOrNull,
// which the integer sizes above do not need.
constexpr auto kFloatSize = record<FloatSize>("ScreenSize", member<FiniteOrNull<double>>("width", &FloatSize::width),
                                              member<FiniteOrNull<double>>("height", &FloatSize::height));

// The single member is itself a FloatSize, so its width and height sit one level down, under
// "computed".
constexpr auto kDpi = record<Dpi>("Dpi", member("computed", &Dpi::computed));

}  // namespace

void Codec<VendorInfo>::write(Writer& w, const VendorInfo& v) { kVendorInfo.write(w, v); }
Result<VendorInfo> Codec<VendorInfo>::read(Reader& r) { return kVendorInfo.read(r); }

void Codec<IntSize>::write(Writer& w, const IntSize& v) { kIntSize.write(w, v); }
Result<IntSize> Codec<IntSize>::read(Reader& r) { return kIntSize.read(r); }

void Codec<FloatSize>::write(Writer& w, const FloatSize& v) { kFloatSize.write(w, v); }
Result<FloatSize> Codec<FloatSize>::read(Reader& r) { return kFloatSize.read(r); }

void Codec<Dpi>::write(Writer& w, const Dpi& v) { kDpi.write(w, v); }
Result<Dpi> Codec<Dpi>::read(Reader& r) { return kDpi.read(r); }

}  // namespace sorvik_utils::json::codec
