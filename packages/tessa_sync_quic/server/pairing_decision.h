// Recording the user's answer about a peer that awaited approval. An answer names the peer and
// the certificate hash of the request it was given for; it is recorded only for exactly that
// request, so a late or misrouted answer can never authorise another tablet, and an authorised
// record always carries the certificate the user was shown.
#pragma once

#include "tessa_peer_identity/identity_store.h"

#include <expected>
#include <string>

namespace tessa_sync_quic::server {

struct PairingDecision {
  tessa_peer_identity::PeerId peer_id;
  std::string hash;  // certificate hash of the request this answers
  bool allowed = false;

  static PairingDecision answering(const tessa_peer_identity::PeerInfo& asked, bool allowed) {
    return PairingDecision{asked.peer_id, asked.hash, allowed};
  }
};

enum class DecisionOutcome { Recorded, NotForThisRequest };

// Allowed → `Authorized` with the asked-about record; refused → `TemporarilyDenied`. A decision
// for another peer or certificate records nothing (warning log).
template <typename E>
std::expected<DecisionOutcome, E> record_pairing_decision(tessa_peer_identity::IdentityStore<E>& store,
                                                          const tessa_peer_identity::PeerInfo& asked, const PairingDecision& decision);

bool decision_matches(const tessa_peer_identity::PeerInfo& asked, const PairingDecision& decision);

template <typename E>
std::expected<DecisionOutcome, E> record_pairing_decision(tessa_peer_identity::IdentityStore<E>& store,
                                                          const tessa_peer_identity::PeerInfo& asked, const PairingDecision& decision) {
  if (!decision_matches(asked, decision)) return DecisionOutcome::NotForThisRequest;
  const auto kind = decision.allowed ? tessa_peer_identity::AuthorizationKind::Authorized : tessa_peer_identity::AuthorizationKind::TemporarilyDenied;
  if (auto recorded = store.authorize_peer(asked, kind); !recorded) return std::unexpected(recorded.error());
  return DecisionOutcome::Recorded;
}

}  // namespace tessa_sync_quic::server
