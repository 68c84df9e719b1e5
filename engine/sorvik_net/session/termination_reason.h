// Why a running session ended, and how a runtime's reason maps onto it.
#pragma once

#include <cstdint>
#include <string_view>

#include "sorvik_net/runtime/termination_reason.h"

namespace sorvik_net::session {

enum class TerminationReason : std::uint8_t { ConnectionLost = 0, ConnectionTimeout = 1, UnknownError = 2, Stopped = 3 };

constexpr std::string_view termination_reason_name(TerminationReason r) {
  switch (r) {
    case TerminationReason::ConnectionLost: return "ConnectionLost";
    case TerminationReason::ConnectionTimeout: return "ConnectionTimeout";
    case TerminationReason::UnknownError: return "UnknownError";
    case TerminationReason::Stopped: return "Stopped";
  }
  return "UnknownError";
}

// Never UnknownError: that one means a runtime's event channel closed without a reason.
constexpr TerminationReason from_runtime(const runtime::TerminationReason& reason) {
  using Kind = runtime::TerminationReason::Kind;
  switch (reason.kind) {
    case Kind::Stopped: return TerminationReason::Stopped;
    case Kind::PulseTimeout: return TerminationReason::ConnectionTimeout;
    case Kind::ProtocolError:
    case Kind::IoError:
    case Kind::ChannelRecvError:
    case Kind::ChannelTryRecvError:
    case Kind::ChannelSendError: return TerminationReason::ConnectionLost;
  }
  return TerminationReason::ConnectionLost;
}

}  // namespace sorvik_net::session
