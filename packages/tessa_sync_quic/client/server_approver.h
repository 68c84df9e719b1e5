// `ServerApprover`: the client side's approver of a connection attempt. When the server's
// certificate is approved it remembers the approved server's name for the server's address;
// servers that need approval or are mismatched change nothing.
#pragma once

#include "tessa_peer_identity/verifiers.h"
#include "tessa_sync_quic/client/server_name_lookup.h"

#include <memory>

namespace tessa_sync_quic::client {

class ServerApprover final : public tessa_peer_identity::verifiers::PeerApprover {
 public:
  ServerApprover(std::shared_ptr<ServerNameLookup> name_lookup, IpAddr server_ip)
      : name_lookup_(std::move(name_lookup)), server_ip_(server_ip) {}

  void mismatched(tessa_peer_identity::MismatchInfo) override {}
  void needs_approval(const tessa_peer_identity::PeerInfo&, std::vector<std::uint8_t>) override {}
  void approved(const tessa_peer_identity::PeerInfo& stored) override { name_lookup_->save_name(server_ip_, stored.name); }

 private:
  std::shared_ptr<ServerNameLookup> name_lookup_;
  IpAddr server_ip_;
};

}  // namespace tessa_sync_quic::client
