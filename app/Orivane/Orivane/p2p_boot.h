// The application's peer-to-peer discovery: the framework's discovery manager, installed as the
// host's peer-to-peer manager (so the host's start, transport changes and disconnections reach
// it) and behind the application's own ESManager calls (its settings and the peer's services).
// Booted before the host starts; stopped before the host disconnects at the application's end,
// so no discovery restart is left pending. Main thread.
#pragma once

namespace app::orivane {

// Once; later calls keep the first.
void bootPeerToPeer();
// Uninstalls and shuts discovery down; nothing when not booted.
void stopPeerToPeer();

}  // namespace app::orivane
