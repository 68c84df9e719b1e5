/*
 * Maps the two interfaces to the engine's connection types and back, and fetches or returns an
 * interface's four handles as one set. Ordinary engine errors become an empty optional, engine
 * panics raise, and an unknown connection type ends the process.
 */
#include "framework/Networking/P2P/Router/es_router_channels.h"

#include <cstdio>
#include <cstdlib>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Runtime/qx_sorvik_core_result.h"

namespace framework::networking::p2p {

using connectivity::internal::log_error;

std::string_view textForm(ESRouterInterface interface) {
  return interface == ESRouterInterface::P2PUSB ? "P2PUSB" : "P2PWiFi";
}

// Inverse of connectionType(): 4 gives P2PUSB, which gives 4 again, while 5 ends the process. No
// return follows the fatal call because it is declared noreturn.
ESRouterInterface routerInterface(sorvik_session_connection_type_t connectionType) {
  if (connectionType == 3) return ESRouterInterface::P2PWiFi;
  if (connectionType == 4) return ESRouterInterface::P2PUSB;
  esRouterFatal("Unexpected sorvik_session_connection_type_t: " + std::to_string(connectionType));
}

sorvik_session_connection_type_t connectionType(ESRouterInterface interface) {
  return interface == ESRouterInterface::P2PUSB ? 4 : 3;
}

void esRouterFatal(const std::string& message) {
  log_error("{}", message);
  std::fprintf(stderr, "fatal: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

std::optional<ESRouterChannels> ESRouterChannels::make(const sorvik_session_channels_t* channels,
                                                       ESRouterInterface interface, const ESRouterFunctions& functions) {
  // Position alone tells coordinator from session data: out1 and out2 share a type, as do out3 and
  // out4, so the compiler would not notice a swap. free() passes them in the same order.
  sorvik_session_external_outbound_receiver_t* out1 = nullptr;
  sorvik_session_external_outbound_receiver_t* out2 = nullptr;
  sorvik_session_external_inbound_processor_t* out3 = nullptr;
  sorvik_session_external_inbound_processor_t* out4 = nullptr;
  const runtime::QXSorvikCoreResult result(
      functions.external_collection(channels, connectionType(interface), &out1, &out2, &out3, &out4),
      {functions.string_free});
  result.raiseIfPanic();
  // A missing handle counts as failure even without an engine error; the USB log line then ends in
  // "P2PUSB`: {nil}".
  if (result.isError() || !out1 || !out2 || !out3 || !out4) {
    const auto message = result.isError() ? result.message() : std::nullopt;
    log_error("{}{}`: {{{}}}", kStaticChannelsFailure, textForm(interface), message.value_or("nil"));
    return std::nullopt;
  }
  ESRouterChannels made;
  made.ffiChannels.coordinator_rx_outbound.ffiChannel = out1;
  made.ffiChannels.session_rx_outbound.ffiChannel = out2;
  made.ffiChannels.coordinator_tx_inbound.ffiChannel = out3;
  made.ffiChannels.session_tx_inbound.ffiChannel = out4;
  made.interface = interface;
  return made;
}

// Copies of this struct hold the same four pointers, so just one holder may call this, after the
// last use of the handles. The fields keep their old values afterwards.
void ESRouterChannels::free(const ESRouterFunctions& functions) const {
  const runtime::QXSorvikCoreResult result(
      functions.external_collection_free(connectionType(interface), ffiChannels.coordinator_rx_outbound.ffiChannel,
                                         ffiChannels.session_rx_outbound.ffiChannel,
                                         ffiChannels.coordinator_tx_inbound.ffiChannel,
                                         ffiChannels.session_tx_inbound.ffiChannel),
      {functions.string_free});
  result.raiseIfPanic();
}

}  // namespace framework::networking::p2p
