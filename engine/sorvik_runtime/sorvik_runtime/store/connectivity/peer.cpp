/*
 * Reads and writes peer identities as JSON. A PeerId is parsed from a string, and a PeerInfo goes
 * through the shared record helpers, which call back with a member index.
 */
#include "sorvik_runtime/sorvik_runtime/store/connectivity/peer.h"

#include "sorvik_runtime/sorvik_runtime/store/record_io.h"

namespace sorvik_utils::json::codec {

using sorvik_runtime::store::record_io::read_into;
using tessa_peer_identity::PeerId;
using tessa_peer_identity::PeerInfo;

Result<PeerId> Codec<PeerId>::read(Reader& r) {
  auto text = r.read_string("a UUID string");
  if (!text) return std::unexpected(text.error());
  auto id = PeerId::from_str(*text);
  // A value that is not a string has already failed above; this is a string that does not parse as
  // a UUID, and the error quotes it.
  if (!id) return std::unexpected(r.data_error("invalid UUID: " + *text));
  return *id;
}

namespace {
// The order is shared with both switches below, whose default case stands for last_seen at index
// 3.
constexpr Member kMembers[] = {{"peer_id"}, {"name"}, {"hash"}, {"last_seen"}};
}  // namespace

void Codec<PeerInfo>::write(Writer& w, const PeerInfo& v) {
  write_record(w, kMembers, [&](std::size_t i) {
    switch (i) {
      case 0: Codec<PeerId>::write(w, v.peer_id); break;
      case 1: w.string(v.name); break;
      case 2: w.string(v.hash); break;
      default: w.unsigned_integer(v.last_seen); break;
    }
  });
}

Result<PeerInfo> Codec<PeerInfo>::read(Reader& r) {
  PeerInfo v;
  auto ok = read_record(r, "PeerInfo", kMembers, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: return read_into(r, v.peer_id);
      case 1: return read_into(r, v.name);
      case 2: return read_into(r, v.hash);
      default: return read_into(r, v.last_seen);
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return v;
}

}  // namespace sorvik_utils::json::codec
