/*
 * Turns channel numbers, peer roles, session states and message records into text for log lines.
 * Channel and state numbers index fixed tables, and a number past the table's end is printed in a
 * fallback text. Roles go through a switch, where an unmatched value reads the same as the
 * unspecified role.
 */
#include "framework/Networking/Data/qx_names.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace framework::networking::data {

namespace {

// The position is the channel number, so the order must not change. The table has one entry more
// than there are channels: 11 gives "QXNumberOfChannels", and 12 is the first to give
// "Unknonw:12".
constexpr std::array<std::string_view, 12> kChannelNames = {
    "QXChannelRoot",          "QXChannelMessageSegment", "QXChannelAnalytics", "QXChannelStateSync",
    "QXChannelEvent",         "QXChannelVideo",          "QXChannelUnusedOldState", "QXChannelConnectivity",
    "QXChannelIcon",          "QXChannelVexa",           "QXChannelDiagnostics",    "QXNumberOfChannels"};

constexpr std::array<std::string_view, 5> kSessionStateNames = {
    "QXSessionZeroState", "QXSessionResovingState", "QXSessionConnectingState", "QXSessionCancelledState",
    "QXSessionEstablishedState"};

}  // namespace

std::string QXNameForChannelNumber(std::uint8_t channel) {
  if (channel < kChannelNames.size()) return std::string(kChannelNames[channel]);
  // The misspelling is the text log readers already search for.
  return fmt::format("Unknonw:{}", channel);
}

std::string QXStringFromPeerRole(std::uint64_t role) {
  switch (role) {
    case QXPeerRoleServer:
      return "QXPeerRoleServer";
    case QXPeerRoleClient:
      return "QXPeerRoleClient";
    default:
      return "QXPeerRoleUnspecified";
  }
}

std::string QXStringFromSessionState(std::uint64_t state) {
  if (state < kSessionStateNames.size()) return std::string(kSessionStateNames[state]);
  return fmt::format("UnknownState:{}", state);
}

std::string QXStringFromMessageInfo(QXMessageInfo info) {
  std::string out = fmt::format("QXMessageInfo ({}): {{\n", fmt::ptr(&info));
  out += fmt::format("\t channel:\t {} \n", info.channel);
  out += fmt::format("\t type:\t {} \n", info.type);
  out += fmt::format("\t payloadHeaderLength:\t {} \n", info.payloadHeaderLength);
  out += fmt::format("\t payloadLength:\t {} \n", info.payloadLength);
  // Pointers are printed as addresses and not followed, so a null or stale payload does no harm
  // here.
  out += fmt::format("\t payload:\t {} \n", fmt::ptr(info.payload));
  out += fmt::format("\t index:\t {} \n", info.index);
  out += fmt::format("\t next:\t {} \n", fmt::ptr(info.next));
  out += fmt::format("\t nextLength:\t {} \n", info.nextLength);
  out += "} \n";
  return out;
}

}  // namespace framework::networking::data
