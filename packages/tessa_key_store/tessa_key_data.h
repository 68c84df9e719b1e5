// `TessaKeyData`: the pairing store's persisted record, and its JSON file form (two-space indent,
// members in record order, no newline after the closing brace). The file never holds a key.
#pragma once

#include "sorvik_utils/json/codec.h"
#include "tessa_peer_identity/peer_id.h"
#include "tessa_peer_identity/peer_info.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessa_key_store {

using PeerMap = std::map<tessa_peer_identity::PeerId, tessa_peer_identity::PeerInfo>;

struct TessaKeyData {
  std::uint8_t version = 1;  // read and written back unchanged, never compared
  tessa_peer_identity::PeerId peer_id;
  std::optional<std::string> our_name;
  std::optional<std::string> our_certificate;  // PEM
  PeerMap authorized_peers;
  PeerMap denied_peers;

  // Version 1, a new random peer id, nothing else.
  static TessaKeyData new_default();

  // The store file's text; no white space, members in record order. A failure is the writer's text.
  std::expected<std::string, std::string> to_file_json() const;
  std::expected<std::string, std::string> to_compact_json() const;

  // Members in any order (unknown ones skipped), "our_name"/"our_certificate" missing or null,
  // or an array of the six values; anything else, or trailing text, is an error (the reader's text
  // with its position, "missing field `denied_peers` at line 1 column 80").
  static std::expected<TessaKeyData, std::string> from_json(std::string_view text);

  friend bool operator==(const TessaKeyData&, const TessaKeyData&) = default;
};

}  // namespace tessa_key_store

namespace sorvik_utils::json::codec {

template <>
struct Codec<tessa_key_store::TessaKeyData> {
  static void write(Writer& w, const tessa_key_store::TessaKeyData& v);
  static Result<tessa_key_store::TessaKeyData> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec
