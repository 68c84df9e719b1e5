// `tablet-sim run --announce older|newer`: a tablet of another protocol version. After the QUIC
// connection (the lasting identity, so a tablet approved once is let in) it sends its peer
// information with a version one below or above ours and expects the server to end the handshake.
#pragma once

#include <memory>

#include "run.h"
#include "tessa_identity/app_info.h"
#include "tessa_key_store/tessa_key_storage.h"

namespace tablet_sim {

// 0 once the server refused the handshake.
int announce_protocol_version(const RunOptions& options, const std::shared_ptr<tessa_key_store::TessaKeyStorage>& keys,
                              const tessa_identity::AppInfo& app);

}  // namespace tablet_sim
