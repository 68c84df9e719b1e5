/*
 * Turns the kind of a delivery failure into fixed text for the log.
 */
#include "sorvik_net/router/types.h"

namespace sorvik_net::router {

// The views refer to string literals, so they stay valid after the error is gone.
std::string_view RouterError::display() const {
  switch (kind) {
    case Kind::DgramSend: return "Error sending to service a dgram event";
    case Kind::UnhandledBatchSend: return "Error sending batch to unhandled channel";
    case Kind::UnhandledLostSend: return "Error sending lost messages to unhandled channel";
    case Kind::NoRegisteredHandler: return "Error due to no registered handler for received message channel";
    case Kind::EmptyBatch: return "Network receive batch was empty";
    case Kind::Interrupted: return "Delivery interrupted to stop the router";
  }
  // Reached only if kind holds none of the enumerators.
  return "";
}

}  // namespace sorvik_net::router
