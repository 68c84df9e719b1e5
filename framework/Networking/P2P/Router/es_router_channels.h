// framework/Networking/P2P/Router: carries one peer-to-peer session's bytes between the engine's
// external-socket channels and the application-owned sockets: the runtime controller (the
// coordinator and session-data sockets of one interface), one router processor per interface
// (two outbound loops, the inbound handler) and the router that binds them.
//
// This header: the two interfaces, the four channel handles of one interface, and the table of
// engine exports the router and its processors call (the real exports unless a test hands in
// fakes). Values only; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sorvik/connection_type.h"
#include "sorvik/external_socket.h"
#include "sorvik/result.h"

namespace framework::networking::p2p {

enum class ESRouterInterface { P2PWiFi = 0, P2PUSB = 1 };

// "P2PWiFi", "P2PUSB".
std::string_view textForm(ESRouterInterface interface);
// Only 3 and 4; any other type ends the process ("Unexpected sorvik_session_connection_type_t: ").
ESRouterInterface routerInterface(sorvik_session_connection_type_t connectionType);
sorvik_session_connection_type_t connectionType(ESRouterInterface interface);

// Logs `message` at Error, writes it to stderr and ends the process.
[[noreturn]] void esRouterFatal(const std::string& message);

struct ESRouterFunctions {
  SorvikResult (*external_collection)(const sorvik_session_channels_t*, sorvik_session_connection_type_t,
                                      sorvik_session_external_outbound_receiver_t**,
                                      sorvik_session_external_outbound_receiver_t**,
                                      sorvik_session_external_inbound_processor_t**,
                                      sorvik_session_external_inbound_processor_t**) =
      &sorvik_session_channels_external_collection;
  SorvikResult (*external_collection_free)(sorvik_session_connection_type_t, sorvik_session_external_outbound_receiver_t*,
                                           sorvik_session_external_outbound_receiver_t*,
                                           sorvik_session_external_inbound_processor_t*,
                                           sorvik_session_external_inbound_processor_t*) =
      &sorvik_session_channels_external_collection_free;
  SorvikResult (*get_outbound_receiver_bytes)(const sorvik_session_external_outbound_receiver_t*,
                                              sorvik_session_bytes_t**, uint64_t) =
      &sorvik_session_external_get_outbound_receiver_bytes;
  SorvikResult (*get_bytes_slice)(const sorvik_session_bytes_t*, const uint8_t**, size_t*) = &sorvik_session_get_bytes_slice;
  void (*bytes_free)(sorvik_session_bytes_t*) = &sorvik_session_bytes_free;
  SorvikResult (*process_inbound)(const sorvik_session_external_inbound_processor_t*, const uint8_t*, size_t) =
      &sorvik_session_external_session_process_inbound;
  void (*string_free)(char*) = &sorvik_string_free;
};

struct ESRouterChannels {
  enum class Role { coordinator = 0, sessionData = 1 };
  enum class Flow { RxOutbound = 0, TxInbound = 1 };

  template <typename Handle>
  struct Channel {
    Role role;
    Flow direction;
    Handle* ffiChannel = nullptr;
  };

  struct FFIChannels {
    Channel<sorvik_session_external_outbound_receiver_t> coordinator_rx_outbound{Role::coordinator, Flow::RxOutbound};
    Channel<sorvik_session_external_outbound_receiver_t> session_rx_outbound{Role::sessionData, Flow::RxOutbound};
    Channel<sorvik_session_external_inbound_processor_t> coordinator_tx_inbound{Role::coordinator, Flow::TxInbound};
    Channel<sorvik_session_external_inbound_processor_t> session_tx_inbound{Role::sessionData, Flow::TxInbound};
  };

  FFIChannels ffiChannels;
  ESRouterInterface interface = ESRouterInterface::P2PWiFi;

  // The four handles of `interface` from a session's channel set; none (with an Error line) when
  // the engine gives an error or a null handle. An engine panic raises.
  static std::optional<ESRouterChannels> make(const sorvik_session_channels_t* channels, ESRouterInterface interface,
                                              const ESRouterFunctions& functions = {});
  // Releases the four handles; an engine panic raises, other results are ignored.
  void free(const ESRouterFunctions& functions = {}) const;
};

// "setup failed for `P2PWiFi`"-style texts share this head.
inline constexpr std::string_view kStaticChannelsFailure =
    "Failed to initialize ESRouter with static external socket channels for `";

}  // namespace framework::networking::p2p
