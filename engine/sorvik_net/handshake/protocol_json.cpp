/*
 * Gives each handshake type its JSON reading and writing as a Codec specialisation. Structs are
 * described once by a constant record table that pairs member names with member pointers, and
 * their codecs only forward to that table, so both directions share one description. The two enums
 * go through name arrays indexed by enumerator value, with read_unit_variant as their common
 * reader. Socket addresses travel as a single string, made and parsed by the text functions of the
 * protocol code.
 */
#include "sorvik_net/handshake/protocol_json.h"

#include "sorvik_utils/debug_text.h"
#include "sorvik_utils/json/record.h"
#include "sorvik_utils/json/variant.h"
#include "tessa_peer_identity/json.h"

namespace sorvik_utils::json::codec {

namespace hp = sorvik_net::handshake::protocol;

namespace {

// The quoted names are what appears on the wire. Renaming a C++ field leaves the format alone,
// while changing a string here breaks exchange with peers that use the old name.
constexpr auto kAppInfo = json::record<hp::HandshakeAppInfo>("HandshakeAppInfo",
    json::member("identifier", &hp::HandshakeAppInfo::identifier),
    json::member("version", &hp::HandshakeAppInfo::version),
    json::member("build", &hp::HandshakeAppInfo::build));

constexpr auto kOsInfo = json::record<hp::OsInfo>("OsInfo",
    json::member("name", &hp::OsInfo::name),
    json::member("version", &hp::OsInfo::version));

// The app_info and os_info members are structs themselves, with their own tables above, so a
// change to either of those also changes this packet's JSON.
constexpr auto kPeerInfo = json::record<hp::PeerInfoPacket>("PeerInfoPacket",
    json::member("protocol_version", &hp::PeerInfoPacket::protocol_version),
    json::member("app_info", &hp::PeerInfoPacket::app_info),
    json::member("hostname", &hp::PeerInfoPacket::hostname),
    json::member("os_info", &hp::PeerInfoPacket::os_info),
    json::member("peer_id", &hp::PeerInfoPacket::peer_id));

constexpr auto kPairRequest = json::record<hp::PairRequestPacket>("PairRequestPacket",
    json::member("name", &hp::PairRequestPacket::name),
    json::member("secret", &hp::PairRequestPacket::secret));

constexpr auto kPairResponse = json::record<hp::PairResponsePacket>("PairResponsePacket",
    json::member("result", &hp::PairResponsePacket::result),
    json::member("secret", &hp::PairResponsePacket::secret));

constexpr auto kYourAddress = json::record<hp::YourAddressPacket>("YourAddressPacket",
    json::member("address", &hp::YourAddressPacket::address));

constexpr auto kMyAdapter = json::record<hp::MyAdapterTypePacket>("MyAdapterTypePacket",
    json::member("adapter_type", &hp::MyAdapterTypePacket::adapter_type),
    json::member("possibly_remote", &hp::MyAdapterTypePacket::possibly_remote));

// A unit variant: its name as a string, or an object whose one member is the name with null.
template <typename E, std::size_t N>
Result<E> read_unit_variant(Reader& r, const std::array<std::string_view, N>& names) {
  std::array<variant::Carries, N> carries{};
  // Marks every name as one without data, since neither enum read here has variants that carry
  // any.
  carries.fill(variant::Carries::Nothing);
  auto tag = variant::read_tag(r, names, carries);
  if (!tag) return std::unexpected(std::move(tag.error()));
  if (tag->tagged) {
    // Two outcomes are kept apart: an error means the input could not be read, while a false value
    // means something other than null stood there, which is reported as a wrong type.
    auto null = r.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (!*null) return std::unexpected(r.invalid_type("unit variant"));
    // In the object form the closing brace is still unread after the null; it has to be consumed
    // here so that the reader stands behind the whole value.
    if (auto closed = variant::close_tagged(r); !closed) return std::unexpected(std::move(closed.error()));
  }
  return static_cast<E>(tag->index);
}

// The order is tied to the numeric values of AdapterType, because writing indexes by value and
// reading casts the index back. Moving an entry changes the meaning of names without a compile
// error.
constexpr std::array<std::string_view, 7> kAdapterNames = {"Unknown", "WiFi", "P2PWiFi", "Ethernet",
                                                           "USB",     "Thunderbolt", "P2PUSB"};
// Follows PairResult, where FinishSuccess is 0 and FinishFailure is 1.
constexpr std::array<std::string_view, 2> kPairResultNames = {"FinishSuccess", "FinishFailure"};

}  // namespace

void Codec<hp::HandshakeAppInfo>::write(Writer& w, const hp::HandshakeAppInfo& v) { kAppInfo.write(w, v); }
Result<hp::HandshakeAppInfo> Codec<hp::HandshakeAppInfo>::read(Reader& r) { return kAppInfo.read(r); }

void Codec<hp::OsInfo>::write(Writer& w, const hp::OsInfo& v) { kOsInfo.write(w, v); }
Result<hp::OsInfo> Codec<hp::OsInfo>::read(Reader& r) { return kOsInfo.read(r); }

void Codec<hp::PeerInfoPacket>::write(Writer& w, const hp::PeerInfoPacket& v) { kPeerInfo.write(w, v); }
Result<hp::PeerInfoPacket> Codec<hp::PeerInfoPacket>::read(Reader& r) { return kPeerInfo.read(r); }

void Codec<hp::PairRequestPacket>::write(Writer& w, const hp::PairRequestPacket& v) { kPairRequest.write(w, v); }
Result<hp::PairRequestPacket> Codec<hp::PairRequestPacket>::read(Reader& r) { return kPairRequest.read(r); }

void Codec<hp::PairResponsePacket>::write(Writer& w, const hp::PairResponsePacket& v) { kPairResponse.write(w, v); }
Result<hp::PairResponsePacket> Codec<hp::PairResponsePacket>::read(Reader& r) { return kPairResponse.read(r); }

void Codec<hp::YourAddressPacket>::write(Writer& w, const hp::YourAddressPacket& v) { kYourAddress.write(w, v); }
Result<hp::YourAddressPacket> Codec<hp::YourAddressPacket>::read(Reader& r) { return kYourAddress.read(r); }

void Codec<hp::MyAdapterTypePacket>::write(Writer& w, const hp::MyAdapterTypePacket& v) { kMyAdapter.write(w, v); }
Result<hp::MyAdapterTypePacket> Codec<hp::MyAdapterTypePacket>::read(Reader& r) { return kMyAdapter.read(r); }

// Emits only the plain string form, although the reader takes the object form as well. The value
// must be a declared enumerator, as the array access is not checked.
void Codec<hp::PairResult>::write(Writer& w, const hp::PairResult& v) {
  w.string(kPairResultNames[static_cast<std::size_t>(v)]);
}
Result<hp::PairResult> Codec<hp::PairResult>::read(Reader& r) {
  return read_unit_variant<hp::PairResult>(r, kPairResultNames);
}

void Codec<hp::AdapterType>::write(Writer& w, const hp::AdapterType& v) {
  w.string(kAdapterNames[static_cast<std::size_t>(v)]);
}
Result<hp::AdapterType> Codec<hp::AdapterType>::read(Reader& r) {
  return read_unit_variant<hp::AdapterType>(r, kAdapterNames);
}

void Codec<hp::SocketAddress>::write(Writer& w, const hp::SocketAddress& v) { w.string(hp::socket_address_text(v)); }
Result<hp::SocketAddress> Codec<hp::SocketAddress>::read(Reader& r) {
  // Looks at the next token before reading it, so a number or an object is reported as a wrong
  // type for a socket address.
  if (r.peek_kind() != '"') return std::unexpected(r.invalid_type("socket address"));
  auto text = r.read_string();
  if (!text) return std::unexpected(std::move(text.error()));
  auto address = hp::parse_socket_address(*text);
  if (!address) return std::unexpected(r.invalid_value("string " + sorvik_utils::debug_text::quoted(*text), "socket address"));
  return *address;
}

}  // namespace sorvik_utils::json::codec
