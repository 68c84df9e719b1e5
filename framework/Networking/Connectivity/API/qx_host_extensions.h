// The host's peer-to-peer operations. Any thread; each reads the host's delegate or manager under
// the host's own locks.
#pragma once

#include <memory>
#include <string>

#include "framework/Networking/Connectivity/API/qx_host_external_socket_delegate.h"
#include "framework/Networking/Connectivity/qx_host.h"
#include "sorvik/peer_identity.h"
#include "sorvik/connection_type.h"

namespace framework::networking::connectivity {

using PeerIsPairedFunction = SorvikResult (*)(sorvik_server_manager_t*, const char*, bool*);

// The host's delegate when it also implements the external-socket interface; else none, with a
// Warn line on every such read.
std::shared_ptr<QXHostExternalSocketDelegate> externalSocketDelegate(const QXHost& host);

// Stores the peer as approved in the engine's pairing store (failures logged by the host).
void approvePeer(QXHost& host, const std::string& json);

// False, with an Error line, when there is no manager or the engine cannot tell.
bool peerIdIsPaired(const QXHost& host, const std::string& peerId, PeerIsPairedFunction isPaired = &sorvik_server_is_paired);

// Hands the availability of an application-owned runtime on `interface` to the shared host, on a
// background queue; nothing comes back.
void informCore(bool available, sorvik_session_connection_type_t interface);
inline void informCoreWithAvailable(bool available, sorvik_session_connection_type_t interface) {
  informCore(available, interface);
}

}  // namespace framework::networking::connectivity
