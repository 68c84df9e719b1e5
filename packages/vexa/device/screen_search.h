// Finding the product's screen among the machine's displays: waiting for it to appear, and telling
// whether a display is it. The display list is injected; the waits run on the dongle's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "tessa_monitor/monitors.h"
#include "vexa/clock.h"

namespace vexa::device {

inline constexpr std::string_view kSearchTimeout = "Search timeout, no Vexa detected";

// Lists the displays of make "TRN" and answers the first (with `serial`, the first of that EDID
// serial number), looking again every 500 ms until `timeout` has passed; a zero time-out looks
// once. Fails with kSearchTimeout, or with the enumeration's error text when the display list
// cannot be read.
std::expected<tessa_monitor::Monitor, std::string> search_for_attached(
    std::optional<std::uint32_t> serial, std::chrono::nanoseconds timeout,
    std::shared_ptr<platform::coregraphics::DisplayList> list, Clock& clock);

// Make "TRN" with product 100, 101 or 0xEEEE.
bool monitor_is_vexa(const tessa_monitor::Monitor& monitor);

}  // namespace vexa::device
