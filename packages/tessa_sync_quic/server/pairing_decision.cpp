/*
 * Accepts a pairing answer only when peer id and certificate hash both equal the request's, so the
 * same peer with another certificate fails; `allowed` plays no part.
 */
#include "tessa_sync_quic/server/pairing_decision.h"

#include "sorvik_utils/log.h"

namespace tessa_sync_quic::server {

bool decision_matches(const tessa_peer_identity::PeerInfo& asked, const PairingDecision& decision) {
  if (decision.peer_id == asked.peer_id && decision.hash == asked.hash) return true;
  sorvik_utils::log::warn("tessa_sync_quic::server", "Pairing answer for peer {} does not belong to the request for peer {}, ignoring it",
                          decision.peer_id.to_string(), asked.peer_id.to_string());
  return false;
}

}  // namespace tessa_sync_quic::server
