/*
 * Reads and writes peer ids and peer records as JSON. An id read as a value and one read as a
 * member name go through the same parser, so both accept the same forms and fail alike. Records
 * follow one table that ties member names to fields.
 */
#include "tessa_peer_identity/json.h"

#include "sorvik_utils/json/record.h"

namespace sorvik_utils::json::codec {
namespace {

using tessa_peer_identity::PeerId;
using tessa_peer_identity::PeerInfo;

Result<PeerId> peer_id_from_text(Reader& r, std::string_view text) {
  auto id = PeerId::from_str(text);
  if (!id) return std::unexpected(r.data_error(id.error().to_string()));
  return *id;
}

// Renaming or reordering a member here changes the written form, which existing data already uses.
constexpr auto kPeerInfo = record<PeerInfo>("PeerInfo", member("peer_id", &PeerInfo::peer_id), member("name", &PeerInfo::name),
                                            member("hash", &PeerInfo::hash), member("last_seen", &PeerInfo::last_seen));

}  // namespace

Result<PeerId> Codec<PeerId>::read(Reader& r) {
  auto text = r.read_string("a UUID string");
  if (!text) return std::unexpected(text.error());
  return peer_id_from_text(r, *text);
}

Result<PeerId> KeyCodec<PeerId>::from_name(Reader& r, std::string name) { return peer_id_from_text(r, name); }

void Codec<PeerInfo>::write(Writer& w, const PeerInfo& v) { kPeerInfo.write(w, v); }
Result<PeerInfo> Codec<PeerInfo>::read(Reader& r) { return kPeerInfo.read(r); }

}  // namespace sorvik_utils::json::codec
