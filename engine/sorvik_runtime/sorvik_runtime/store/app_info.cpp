/*
 * Records which side of a session this process is and which application runs on each side, and
 * converts an Identity to and from its stored form. AppInfo::setup turns an origin into a role and
 * files this side's identity under the key for that role. The two identity getters read the role
 * back to tell ours from the peer's, and the checks by application name build on them.
 */
#include "sorvik_runtime/sorvik_runtime/store/app_info.h"

#include <stdexcept>

#include "sorvik_runtime/sorvik_runtime/store/record_io.h"
#include "sorvik_utils/log.h"
#include "tessa_identity/app_identity.h"
#include "tessa_identity/platform.h"

namespace sorvik_runtime::store::app_info {

SORVIK_NODE_DEFINE_PLAIN(AppInfo, SORVIK_APP_INFO_KEYS)

Role role_from_origin(node::Origin origin) {
  switch (origin) {
    case node::Origin::Client: return Role::Client;
    case node::Origin::Server: return Role::Server;
    case node::Origin::Either: break;
  }
  throw std::logic_error(std::string(kUnexpectedOrigin) + "Either");
}

Identity Identity::from_app_info(const tessa_identity::AppInfo& info) {
  return Identity{std::string(tessa_identity::name(info.identity.app_identity)), info.version, info.build,
                  std::string(tessa_identity::name(info.platform)), kNetworkProtocolVersion};
}

void AppInfo::setup(node::Origin origin, const tessa_identity::AppInfo& info) const {
  const Role role = role_from_origin(origin);
  std::optional<Identity> identity = Identity::from_app_info(info);
  // Written through the frame because this node has getters only, so the key texts must match the
  // names in SORVIK_APP_INFO_KEYS. The value is an optional because both identity keys are
  // declared with that type.
  frame_.set<std::optional<Identity>>(role == Role::Client ? "client_identity" : "server_identity",
                                      node::StorageKind::Temporary, std::move(identity));
  frame_.set<Role>("role", node::StorageKind::Temporary, role);
}

std::optional<Identity> AppInfo::our_identity() const {
  // While the role is still at its default, Server, this picks server_identity, which stays empty
  // until that side has been recorded.
  return role() == Role::Client ? client_identity() : server_identity();
}

std::optional<Identity> AppInfo::peer_identity() const {
  return role() == Role::Client ? server_identity() : client_identity();
}

bool AppInfo::is_vexa_secondary() const {
  auto ours = our_identity();
  return ours && ours->app_identity == "VexaSecondary";
}

bool AppInfo::peer_identity_matches(std::string_view app_identity) const {
  auto peer = peer_identity();
  if (!peer) {
    sorvik_utils::log::trace("sorvik_runtime::store::app_info", "Peer identity requested but none found");
    return false;
  }
  return peer->app_identity == app_identity;
}

}  // namespace sorvik_runtime::store::app_info

namespace sorvik_utils::json::codec {

using sorvik_runtime::store::app_info::Identity;
using sorvik_runtime::store::record_io::read_into;

namespace {
// A member's position here is the index both switches below receive. Swapping version and build
// here alone would store each under the other's name. The default case takes index 4, so a sixth
// member would need a case of its own.
constexpr Member kAppInfoMembers[] = {{"app_identity"}, {"version"}, {"build"}, {"platform"}, {"network_protocol_version"}};
}  // namespace

void Codec<Identity>::write(Writer& w, const Identity& v) {
  write_record(w, kAppInfoMembers, [&](std::size_t i) {
    switch (i) {
      case 0: w.string(v.app_identity); break;
      case 1: w.string(v.version); break;
      case 2: w.string(v.build); break;
      case 3: w.string(v.platform); break;
      default: w.unsigned_integer(v.network_protocol_version); break;
    }
  });
}

Result<Identity> Codec<Identity>::read(Reader& r) {
  Identity v;
  auto ok = read_record(r, "Identity", kAppInfoMembers, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: return read_into(r, v.app_identity);
      case 1: return read_into(r, v.version);
      case 2: return read_into(r, v.build);
      case 3: return read_into(r, v.platform);
      default: return read_into(r, v.network_protocol_version);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return v;
}

}  // namespace sorvik_utils::json::codec
