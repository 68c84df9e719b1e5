// JSON forms of `PeerId` (its UUID text) and `PeerInfo` (the object of its four members), one form
// wherever they are written: the pairing store's file, the handshake, the older pairing keys of
// the state store and the C interface.
#pragma once

#include "sorvik_utils/json/codec.h"
#include "tessa_peer_identity/peer_id.h"
#include "tessa_peer_identity/peer_info.h"

namespace sorvik_utils::json::codec {

// Written lower-case and hyphenated; read from any UUID text form ("a UUID string" is the
// expectation of a value of the wrong kind; a text that is no id fails with the parser's text,
// "Error parsing PeerId: ...").
template <>
struct Codec<tessa_peer_identity::PeerId> {
  static void write(Writer& w, const tessa_peer_identity::PeerId& v) { w.string(v.to_string()); }
  static Result<tessa_peer_identity::PeerId> read(Reader& r);
};

// A peer id as a member name: the maps of the pairing store are keyed by peer-id text.
template <>
struct KeyCodec<tessa_peer_identity::PeerId> {
  static std::string to_name(const tessa_peer_identity::PeerId& v) { return v.to_string(); }
  static Result<tessa_peer_identity::PeerId> from_name(Reader& r, std::string name);
};

// {"peer_id","name","hash","last_seen"} in this order; read from an object with the four members
// in any order (others skipped), or from the array of the four values in field order.
template <>
struct Codec<tessa_peer_identity::PeerInfo> {
  static void write(Writer& w, const tessa_peer_identity::PeerInfo& v);
  static Result<tessa_peer_identity::PeerInfo> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec
