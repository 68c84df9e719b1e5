// The stored JSON forms of the peer-identity package's `PeerId` (a UUID string) and `PeerInfo`
// (four required members), as the older pairing keys under "connectivity.crypto" hold them.
#pragma once

#include "sorvik_utils/json/codec.h"
#include "tessa_peer_identity/peer_id.h"
#include "tessa_peer_identity/peer_info.h"

namespace sorvik_utils::json::codec {

// Read from any UUID text form ("a UUID string" is the reader's expectation); written lower-case
// and hyphenated.
template <>
struct Codec<tessa_peer_identity::PeerId> {
  static void write(Writer& w, const tessa_peer_identity::PeerId& v) { w.string(v.to_string()); }
  static Result<tessa_peer_identity::PeerId> read(Reader& r);
};

template <>
struct Codec<tessa_peer_identity::PeerInfo> {
  static void write(Writer& w, const tessa_peer_identity::PeerInfo& v);
  static Result<tessa_peer_identity::PeerInfo> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec
