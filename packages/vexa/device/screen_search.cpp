/*
 * Polls the monitors of one vendor until one passes the serial filter or the time is up, with both
 * the deadline and the pauses taken from the injected clock. A separate predicate judges a single
 * monitor by vendor and product code; the search does not apply that product check.
 */
#include "vexa/device/screen_search.h"

#include <algorithm>

namespace vexa::device {

namespace {
constexpr std::string_view kVexaVendor = "TRN";
constexpr std::chrono::milliseconds kSearchInterval{500};
}  // namespace

std::expected<tessa_monitor::Monitor, std::string> search_for_attached(
    std::optional<std::uint32_t> serial, std::chrono::nanoseconds timeout,
    std::shared_ptr<platform::coregraphics::DisplayList> list, Clock& clock) {
  const auto start = clock.now();
  for (;;) {
    auto monitors = tessa_monitor::enum_monitors_from_vendor_id(kVexaVendor, list);
    if (!monitors) return std::unexpected(monitors.error().to_string());
    const auto found = std::ranges::find_if(
        *monitors, [&](const tessa_monitor::Monitor& m) { return !serial || m.vendor_info().serial == *serial; });
    if (found != monitors->end()) return std::move(*found);
    // At or past the time-out, so that a zero time-out makes exactly one pass on any clock.
    if (clock.now() - start >= timeout) return std::unexpected(std::string(kSearchTimeout));
    // The pause is not cut to the time left: a 700 ms time-out gives passes at about 0, 500 and
    // 1000 ms.
    clock.sleep(kSearchInterval);
  }
}

bool monitor_is_vexa(const tessa_monitor::Monitor& monitor) {
  const auto vendor = monitor.vendor_info();
  return vendor.vendor_id == kVexaVendor &&
         (vendor.product_id == 100 || vendor.product_id == 101 || vendor.product_id == 0xEEEE);
}

}  // namespace vexa::device
