/*
 * Turns commands and events into text and works out the side of a QR code. Event names come from a
 * table indexed by the event's variant index, so the table, the variant and the numbers reported
 * through the C facade must keep one common order. Commands are printed by visiting their variant.
 */
#include "sorvik_server/commands.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "sorvik_net/overloaded.h"

namespace sorvik_server {

namespace {
constexpr std::array<std::string_view, 12> kEventNames = {
    "QrCodeGenerated",          "ClientConnected",       "PairRequest",    "IncompatibleNetProtocol",
    "IncompatibleApplication",  "ClientDisconnected",    "ServicesStarted", "ServicesStopped",
    "VideoStarted",             "QualityUpdate",         "MeteredThroughputRequest", "ConnectionTypeChanged"};
// Compares the counts only. Two names swapped in the table would still compile, so a new event
// must be added at the same position in both places.
static_assert(std::variant_size_v<decltype(ServerManagerEvent::value)> == kEventNames.size());

std::string_view flag(bool b) { return b ? "true" : "false"; }
}  // namespace

// There is one handler per alternative and no catch-all, so a command added to the variant fails
// to compile until it gets its text here.
std::string ServerManagerCommand::debug() const {
  return std::visit(
      sorvik_net::Overloaded{
          [](const command::Stop&) { return std::string("Stop"); },
          [](const command::ApprovePairing& c) { return fmt::format("ApprovePairing({})", flag(c.approved)); },
          [](const command::Disconnect&) { return std::string("Disconnect"); },
          [](const command::DebugCommand&) { return std::string("DebugCommand(TestCrashClient)"); },
          [](const command::SetConnectivityEnabled& c) {
            return fmt::format("SetConnectivityEnabled({})", flag(c.enabled));
          },
          [](const command::MeteredThroughputUpdate& c) {
            return fmt::format("MeteredThroughputUpdate({})", c.bytes_per_second);
          },
          [](const command::ResetPairing&) { return std::string("ResetPairing"); },
          [](const command::ExternalSocketRuntimeAvailable& c) {
            return fmt::format("ExternalSocketRuntimeAvailable({}, {})", flag(c.available),
                               sorvik_net::connectivity::adapter_type_name(c.adapter));
          },
      },
      value);
}

// Takes the rounded square root of the module count, then steps down while the square is too
// large, so `width() * width()` never exceeds the data size. For 441 modules the result is 21; for
// 8, the root 2.83 rounds to 3, and since 9 is more than 8 the result is 2. Empty data gives 0.
std::size_t QrCodeInfo::width() const {
  auto side = static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(data.size()))));
  while (side * side > data.size()) --side;
  return side;
}

// Accepts any number, as it may come from outside the variant: 0 to 11 give a name, 12 and above
// give "Unknown".
std::string_view event_type_name(std::uint32_t event_type) {
  return event_type < kEventNames.size() ? kEventNames[event_type] : std::string_view("Unknown");
}

std::string network_quality_debug(const std::optional<NetworkQualityLock>& network_quality) {
  // An absent optional and an optional holding an empty lock both print as "None"; the second test
  // also guards the dereference below.
  if (!network_quality || !*network_quality) return "None";
  return fmt::format("Some({})", (*network_quality)->read()->debug());
}

std::string_view ServerManagerEvent::name() const { return event_type_name(event_type()); }

}  // namespace sorvik_server
