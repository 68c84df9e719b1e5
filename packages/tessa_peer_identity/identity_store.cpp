/*
 * Names the authorisation kinds and wipes private key bytes on destruction.
 */
#include "tessa_peer_identity/identity_store.h"

#include <string.h>

namespace tessa_peer_identity {

std::string_view authorization_kind_name(AuthorizationKind kind) {
  switch (kind) {
    case AuthorizationKind::Authorized: return "Authorized";
    case AuthorizationKind::TemporarilyAuthorized: return "TemporarilyAuthorized";
    case AuthorizationKind::TemporarilyDenied: return "TemporarilyDenied";
    case AuthorizationKind::Denied: return "Denied";
  }
  return "Unknown";
}

PrivateKeyDer::~PrivateKeyDer() {
  // An ordinary memset just before the memory is freed could be optimised away; explicit_bzero is
  // not.
  if (!der.empty()) explicit_bzero(der.data(), der.size());
}

}  // namespace tessa_peer_identity
