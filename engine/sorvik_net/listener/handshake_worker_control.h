// What the listener coordinator asks of its handshake worker, and what the worker is made from: the
// seam between the two, so the coordinator can be driven over a scripted worker.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "sorvik_net/listener/pairing_approval.h"
#include "sorvik_net/listener/records.h"
#include "sorvik_net/listener/stream_listener_worker.h"
#include "tessa_identity/app_info.h"
#include "tessa_sync_quic/server/approval.h"

namespace sorvik_runtime::store {
class GlobalState;
}
namespace tessa_key_store {
class TessaKeyStorage;
}

namespace sorvik_net::listener {

// What the coordinator asks of the handshake worker.
class HandshakeWorkerControl {
 public:
  virtual ~HandshakeWorkerControl() = default;
  virtual void set_enabled(bool enabled) = 0;
  virtual void set_usb_listener_enabled(bool enabled) = 0;
  // Never waits.
  virtual std::optional<HandshakeEvent> try_event() = 0;
  // Sets the worker's exit flag and joins its thread; later calls do nothing.
  virtual void stop() = 0;
};

// What the handshake worker is built from.
struct HandshakeWorkerParts {
  std::optional<StreamListenerWorker> quic_worker;
  std::optional<tessa_sync_quic::server::ConnectionApprovalEvents> approval_events;
  tessa_identity::AppInfo app_info;
  std::shared_ptr<sorvik_runtime::store::GlobalState> global_state;
  std::shared_ptr<tessa_key_store::TessaKeyStorage> key_storage;
  PairingApproval pairing_approval;
};

using HandshakeWorkerFactory = std::function<std::unique_ptr<HandshakeWorkerControl>(HandshakeWorkerParts)>;

}  // namespace sorvik_net::listener
