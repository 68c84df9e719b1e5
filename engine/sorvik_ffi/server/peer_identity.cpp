// The manager's pairing store across the C boundary: our record, approving a record, lookups.
#include <memory>
#include <string>
#include <string_view>

#include "sorvik/peer_identity.h"
#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/c_str.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/server/handle.h"
#include "sorvik_utils/json/codec.h"
#include "sorvik_utils/log.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_peer_identity/json.h"

namespace {

constexpr std::string_view kPeerIdentityTarget = "sorvik_ffi_server::peer_identity";

using sorvik_ffi_core::args::first_null;
using tessa_peer_identity::AuthorizationKind;
using tessa_peer_identity::PeerId;
using tessa_peer_identity::PeerInfo;

// One reference on the store for the length of a call.
std::shared_ptr<tessa_key_store::TessaKeyStorage> store_of(const sorvik_server_manager_t* server) {
  return server->manager.key_store();
}

// Wraps the description for the log only; callers of the exports never receive this text.
std::string utf8_debug(const std::string& description) { return "Utf8Error(\"" + description + "\")"; }

}  // namespace

extern "C" {

// Goes from the store's record to JSON text to a C string. *json is written only after the last
// step has succeeded, so on an error the caller's pointer keeps its old value.
SORVIK_EXPORT SorvikResult sorvik_server_get_our_peer_json(sorvik_server_manager_t* server, char** json) {
  return sorvik_ffi_core::catch_at_boundary(kPeerIdentityTarget, [&] {
    if (auto bad = first_null({{server, "server"}, {json, "json"}})) return *bad;
    const auto store = store_of(server);
    auto ours = store->our_peer_info();
    if (!ours) {
      // The details go to the log, and the caller gets only a short fixed text.
      sorvik_utils::log::error(kPeerIdentityTarget, "Error fetching our peer info: {}", ours.error().to_string());
      return sorvik_ffi_core::unexpected("Error fetching our peer info");
    }
    std::string text;
    // Only a starting capacity that saves early regrowth; longer JSON still fits.
    text.reserve(128);
    // The sense is reversed from the calls around it: a value here is the failure, and an empty
    // result means the text was written.
    if (auto failure = sorvik_utils::json::encode_into(text, *ours)) {
      sorvik_utils::log::error(kPeerIdentityTarget, "Failed to serialize our peer info: {}", *failure);
      return sorvik_ffi_core::unexpected("JSON error with our peer info");
    }
    // The text may be refused as a C string, and the refusal's own result is then returned. Until
    // release() passes it to the caller, the copy is owned here and freed on an early exit.
    auto copied = sorvik_ffi_core::OwnedCString::try_from(text);
    if (!copied) {
      sorvik_utils::log::error(kPeerIdentityTarget, "Invalid JSON string: {}", sorvik_ffi_core::describe(copied.error()));
      return copied.error();
    }
    *json = copied->release();
    return sorvik_ffi_core::success();
  });
}

// The checks run from cheap to lasting: valid UTF-8, then decodable JSON, and only then the store
// is changed. Input that fails either check therefore authorizes nobody. The JSON is viewed in
// place, so it must be zero-terminated and stay unchanged during the call.
SORVIK_EXPORT SorvikResult sorvik_server_approve_peer_json(sorvik_server_manager_t* server, const char* json) {
  return sorvik_ffi_core::catch_at_boundary(kPeerIdentityTarget, [&] {
    if (auto bad = first_null({{server, "server"}, {json, "json"}})) return *bad;
    const auto store = store_of(server);
    const std::string_view text(json);
    if (auto invalid = sorvik_ffi_core::c_str::utf8_error(text)) {
      sorvik_utils::log::error(kPeerIdentityTarget, "Invalid string for approve_peer_json: {}", utf8_debug(*invalid));
      return SorvikResult{SorvikResultInvalidString, nullptr};
    }
    auto peer = sorvik_utils::json::decode_from<PeerInfo>(text);
    // The decoder's text goes back to the caller as the message, unlike the UTF-8 failure above,
    // which returns a code with no message.
    if (!peer) return sorvik_ffi_core::make_result(SorvikResultInvalidArgument, peer.error().text());
    // The kind is fixed to Authorized by this export. On failure the detail is logged and the
    // caller sees only the short text.
    if (auto stored = store->authorize_peer(*peer, AuthorizationKind::Authorized); !stored) {
      sorvik_utils::log::error(kPeerIdentityTarget, "Failed to authorize peer with JSON, error: {}", stored.error().debug_string());
      return sorvik_ffi_core::make_result(SorvikResultStateSyncError, "authorization error");
    }
    return sorvik_ffi_core::success();
  });
}

// A well-formed id that the store does not know is a success with *paired false. A malformed id is
// an error and leaves *paired unwritten.
SORVIK_EXPORT SorvikResult sorvik_server_is_paired(sorvik_server_manager_t* server, const char* peer_id, bool* paired) {
  return sorvik_ffi_core::catch_at_boundary(kPeerIdentityTarget, [&] {
    if (auto bad = first_null({{server, "server"}, {peer_id, "peer_id"}, {paired, "paired"}})) return *bad;
    const std::string_view text(peer_id);
    if (auto invalid = sorvik_ffi_core::c_str::utf8_error(text)) {
      sorvik_utils::log::error(kPeerIdentityTarget, "Invalid PeerID: {}", utf8_debug(*invalid));
      // Bad UTF-8 counts as an invalid argument here, while sorvik_server_approve_peer_json
      // answers it with the invalid-string code; callers that branch on codes must allow for both.
      return SorvikResult{SorvikResultInvalidArgument, nullptr};
    }
    auto id = PeerId::from_str(text);
    if (!id) {
      sorvik_utils::log::error(kPeerIdentityTarget, "Invalid PeerId: {}", id.error().debug_string());
      return SorvikResult{SorvikResultInvalidArgument, nullptr};
    }
    // The lookup reads memory only and cannot fail, so "Failed to query peer identity store" has
    // no path here.
    const auto store = store_of(server);
    *paired = store->authorized_peer_info(*id).has_value();
    return sorvik_ffi_core::success();
  });
}

}  // extern "C"
