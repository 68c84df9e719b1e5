// The application-info node ("app_info"): this process's role in a session and the identity of
// the application on each side. All temporary. Getters only: the keys are written by `setup`, the
// keypath functions and the peer sync.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sorvik_runtime/sorvik_runtime/store/code_enum.h"
#include "sorvik_runtime/sorvik_runtime/store/node.h"
#include "tessa_identity/app_info.h"

namespace sorvik_runtime::store::app_info {

// Numbered the reverse of sync::Origin.
enum class Role : std::uint8_t { Server = 0, Client = 1 };
SORVIK_STORED_CODES(Role, 0, 1)

inline constexpr std::string_view kUnexpectedOrigin = "not implemented: Unexpected origin while deriving app info role: ";
inline constexpr std::uint16_t kNetworkProtocolVersion = 1021;

// Client gives Client, Server gives Server; Either has no role and throws std::logic_error.
Role role_from_origin(node::Origin origin);

struct Identity {
  std::string app_identity;  // the AppIdentity's variant name, e.g. "TessaronDrennor"
  std::string version;
  std::string build;
  std::string platform;      // "MacOS", "Windows", "IOs" or "Linux"
  std::uint16_t network_protocol_version = 0;

  static Identity from_app_info(const tessa_identity::AppInfo& info);
  friend bool operator==(const Identity&, const Identity&) = default;
};

inline type_info::TypeInfo ffi_type(std::type_identity<Identity>) {
  return type_info::custom("sorvik_runtime::store::app_info::Identity");
}

#define SORVIK_APP_INFO_KEYS(P, N)                                                     \
  P(role, Role, Temporary, None, Role::Server)                                         \
  P(server_identity, std::optional<Identity>, Temporary, Server, std::nullopt)         \
  P(client_identity, std::optional<Identity>, Temporary, Client, std::nullopt)

class AppInfo : public node::NodeBase {
  SORVIK_NODE_DECLARE(AppInfo)
  SORVIK_APP_INFO_KEYS(SORVIK_NODE_GETTER, SORVIK_NODE_NO_NESTED)

  // Records this side's identity and then its role. Either throws std::logic_error, writing nothing.
  void setup(node::Origin origin, const tessa_identity::AppInfo& info) const;
  std::optional<Identity> our_identity() const;
  std::optional<Identity> peer_identity() const;
  bool is_vexa_secondary() const;
  // The peer's "app_identity" equals `app_identity` byte for byte; false (trace log) without one.
  bool peer_identity_matches(std::string_view app_identity) const;
  bool peer_is_vexa_secondary() const { return peer_identity_matches("VexaSecondary"); }
};

}  // namespace sorvik_runtime::store::app_info

namespace sorvik_utils::json::codec {

template <>
struct Codec<sorvik_runtime::store::app_info::Identity> {
  static void write(Writer& w, const sorvik_runtime::store::app_info::Identity& v);
  static Result<sorvik_runtime::store::app_info::Identity> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec
