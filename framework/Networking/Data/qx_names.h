// Display names of the object layer's channels, peer roles and legacy session states for log
// lines, and the multi-line description of a QXMessageInfo. Unknown values never fail: they get a
// text naming the number. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "framework/Networking/Data/qx_data.h"

namespace framework::networking::data {

inline constexpr std::uint8_t QXNumberOfChannels = 11;

enum QXPeerRole : std::uint64_t { QXPeerRoleUnspecified = 0, QXPeerRoleServer = 1, QXPeerRoleClient = 2 };

// "QXChannelRoot" … "QXChannelDiagnostics", "QXNumberOfChannels" for 11, "Unknonw:<n>" above.
std::string QXNameForChannelNumber(std::uint8_t channel);
std::string QXStringFromPeerRole(std::uint64_t role);
// "QXSessionZeroState" … "QXSessionEstablishedState", "UnknownState:<n>" above.
std::string QXStringFromSessionState(std::uint64_t state);
// Ten lines, starting with the record's address (of this by-value copy).
std::string QXStringFromMessageInfo(QXMessageInfo info);

}  // namespace framework::networking::data
