#include "tessa_key_store/tessa_key_data.h"

#include "sorvik_utils/json/indent.h"
#include "sorvik_utils/json/record.h"
#include "sorvik_utils/utf8.h"
#include "tessa_peer_identity/json.h"

namespace tessa_key_store {

TessaKeyData TessaKeyData::new_default() {
  TessaKeyData data;
  data.peer_id = tessa_peer_identity::PeerId::new_random();
  return data;
}

std::expected<std::string, std::string> TessaKeyData::to_file_json() const {
  auto compact = to_compact_json();
  if (!compact) return compact;
  return sorvik_utils::json::indent(*compact);
}

std::expected<std::string, std::string> TessaKeyData::to_compact_json() const {
  auto text = sorvik_utils::json::encode(*this);
  // A name handed in through the store's interface may be any bytes; written as they are, the
  // file would no longer read, and the next start would replace our identity.
  if (text && !sorvik_utils::utf8::is_valid(*text)) return std::unexpected("the record holds text that is not UTF-8");
  return text;
}

std::expected<TessaKeyData, std::string> TessaKeyData::from_json(std::string_view text) {
  auto data = sorvik_utils::json::decode_from<TessaKeyData>(text);
  if (!data) return std::unexpected(data.error().text());
  return std::move(*data);
}

}  // namespace tessa_key_store

namespace sorvik_utils::json::codec {
namespace {

using tessa_key_store::TessaKeyData;

constexpr auto kForm = record<TessaKeyData>(
    "TessaKeyData", member("version", &TessaKeyData::version), member("peer_id", &TessaKeyData::peer_id),
    member("our_name", &TessaKeyData::our_name), member("our_certificate", &TessaKeyData::our_certificate),
    member("authorized_peers", &TessaKeyData::authorized_peers), member("denied_peers", &TessaKeyData::denied_peers));

}  // namespace

void Codec<TessaKeyData>::write(Writer& w, const TessaKeyData& v) { kForm.write(w, v); }
Result<TessaKeyData> Codec<TessaKeyData>::read(Reader& r) { return kForm.read(r); }

}  // namespace sorvik_utils::json::codec
