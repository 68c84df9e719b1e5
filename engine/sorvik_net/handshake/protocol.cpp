/*
 * Turns handshake packets into messages on the Root channel and back, and holds the text and
 * binary helpers this needs. Going out, a builder encodes its packet as JSON text and root_message
 * wraps that text with the type number. Coming in, a try_from reader checks the type number
 * through payload_of before it parses the payload, so a message of the wrong type is refused
 * without its JSON being looked at. Failures travel as HandshakeProtocolError values inside
 * Result. Two further codecs stand beside this path: the text form of socket addresses and a
 * length-prefixed compact form for application and system records.
 */
#include "sorvik_net/handshake/protocol.h"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <climits>
#include <cstring>

#include "sorvik_net/handshake/protocol_json.h"
#include "sorvik_net/protocol/byte_io.h"
#include "sorvik_net/sockets/encrypted_udp/encryption_keys.h"
#include "sorvik_utils/debug_text.h"
#include "sorvik_utils/json/codec.h"
#include "sorvik_utils/utf8.h"
#include "tessa_peer_identity/json.h"
#include "tessa_sysinfo/system_version.h"

namespace sorvik_net::handshake::protocol {

using sorvik_net::protocol::Channel;

namespace {

std::string dq(std::string_view s) { return sorvik_utils::debug_text::quoted(s); }

// Indexed by the enumerator's value minus 1, so the order must follow HandshakeMessageType:
// YourAddress is 5 and sits at index 4. A new type needs a name here, a larger array and a wider
// range in message_type_from_u8.
constexpr std::array<std::string_view, 8> kTypeNames = {"PeerInfo",    "PairRequest", "PairResponse", "DatagramPort",
                                                        "YourAddress", "MyAdapter",   "MyIdentity",   "MyUdpKeys"};

// Cannot fail, because the payload is already finished text; its characters are copied one by one
// into the byte vector that the message takes over.
NetworkMessage root_message(HandshakeMessageType type, std::string payload) {
  sorvik_net::protocol::Bytes bytes(payload.begin(), payload.end());
  return NetworkMessage::make(Channel::Root, static_cast<std::uint8_t>(type), std::move(bytes));
}

template <typename T>
Result<NetworkMessage> json_message(HandshakeMessageType type, const T& packet) {
  std::string out;
  out.reserve(128);
  // encode_into yields a value only on failure. That failure is filed under PayloadDecodeError, so
  // this kind can come from a builder as well as from a reader.
  if (auto failure = sorvik_utils::json::encode_into(out, packet)) {
    return std::unexpected(HandshakeProtocolError::payload_decode(*failure));
  }
  return root_message(type, std::move(out));
}

// The type rule shared by every reader: its own type decodes, another handshake type is
// unexpected, anything else is no handshake message at all. The channel is not looked at.
Result<std::string_view> payload_of(const NetworkMessage& message, HandshakeMessageType own) {
  const auto type = message_type_from_u8(message.header.msg_type);
  if (!type) return std::unexpected(HandshakeProtocolError::invalid_message_type());
  if (*type != own) return std::unexpected(HandshakeProtocolError::unexpected(own, *type));
  auto bytes = message.message_payload_slice();
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Shared by the readers whose payload goes through the JSON codec of T. An error from the type
// check is passed on unchanged, while a parse error is reduced to its text and becomes
// PayloadDecodeError.
template <typename T>
Result<T> decode(const NetworkMessage& message, HandshakeMessageType own) {
  auto payload = payload_of(message, own);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto value = sorvik_utils::json::decode_from<T>(*payload);
  if (!value) return std::unexpected(HandshakeProtocolError::payload_decode(value.error().text()));
  return std::move(*value);
}

// The count is in bytes, not characters: "abc" becomes 03 and seven zero bytes, then 61 62 63,
// eleven bytes in all. The text is not checked here, but read_text accepts only valid UTF-8.
void write_text(std::vector<std::uint8_t>& out, std::string_view text) {
  sorvik_net::protocol::put_u64_le(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

// Consumes one text from the front of the span. On failure the span may already have moved: a
// missing length leaves it untouched, an excessive length has used up 8 bytes, and bad UTF-8 has
// used up the whole text.
std::expected<std::string, std::string> read_text(std::span<const std::uint8_t>& in) {
  if (in.size() < 8) return std::unexpected("unexpected end of input reading a length");
  const std::uint64_t count = sorvik_net::protocol::get_u64_le(in.data());
  in = in.subspan(8);
  // Compared as 64-bit values before the count is narrowed or used, so a huge length can neither
  // wrap around nor cause a large allocation. An exact fit is allowed, and so is a count of 0,
  // which gives an empty text.
  if (count > in.size()) return std::unexpected(fmt::format("length {} exceeds the {} bytes left", count, in.size()));
  std::string text(reinterpret_cast<const char*>(in.data()), static_cast<std::size_t>(count));
  in = in.subspan(static_cast<std::size_t>(count));
  if (!sorvik_utils::utf8::is_valid(text)) return std::unexpected("invalid UTF-8 in a text");
  return text;
}

}  // namespace

// Requires one of the eight declared enumerators, since the value is used as an index with no
// range check. Types that come from a received byte get that guarantee from message_type_from_u8.
std::string_view message_type_name(HandshakeMessageType type) {
  return kTypeNames[static_cast<std::size_t>(type) - 1];
}

std::optional<HandshakeMessageType> message_type_from_u8(std::uint8_t value) {
  // The cast below would accept any byte, so the range is tested first: 0 and 9 give no type, 1
  // gives PeerInfo and 8 gives MyUdpKeys.
  if (value < 1 || value > 8) return std::nullopt;
  return static_cast<HandshakeMessageType>(value);
}

// --- errors ---

HandshakeProtocolError HandshakeProtocolError::unexpected(HandshakeMessageType expected, HandshakeMessageType received) {
  auto e = of(Kind::UnexpectedMessage);
  e.expected = expected;
  e.received = received;
  return e;
}

HandshakeProtocolError HandshakeProtocolError::payload_decode(std::string text) {
  auto e = of(Kind::PayloadDecodeError);
  e.decode_error = std::move(text);
  return e;
}

HandshakeProtocolError HandshakeProtocolError::io_error(io::IoError err) {
  auto e = of(Kind::IoError);
  e.io = std::move(err);
  return e;
}

HandshakeProtocolError HandshakeProtocolError::protocol_error(sorvik_net::protocol::ProtocolError err) {
  auto e = of(Kind::ProtocolError);
  e.framing = std::move(err);
  return e;
}

// The display text leaves out the detail held in decode_error, io and framing; debug() is the one
// that shows it. Only UnexpectedMessage has a text that varies, for example "Expected PeerInfo,
// got MyAdapter message type".
std::string HandshakeProtocolError::to_string() const {
  switch (kind) {
    case Kind::InvalidData: return "Error reading payload data";
    case Kind::InvalidMessageType: return "Invalid msg_type value";
    case Kind::UnexpectedMessage:
      return fmt::format("Expected {}, got {} message type", message_type_name(expected), message_type_name(received));
    case Kind::PayloadDecodeError: return "Error decoding payload";
    case Kind::IoError: return "Error from underlying IO";
    case Kind::ProtocolError: return "Network protocol error";
  }
  return {};
}

std::string HandshakeProtocolError::debug() const {
  switch (kind) {
    case Kind::InvalidData: return "InvalidData";
    case Kind::InvalidMessageType: return "InvalidMessageType";
    case Kind::UnexpectedMessage:
      return fmt::format("UnexpectedMessage({}, {})", message_type_name(expected), message_type_name(received));
    case Kind::PayloadDecodeError: return fmt::format("PayloadDecodeError({})", dq(decode_error));
    // The optional is filled by io_error(); an error made with of(Kind::IoError) alone has none,
    // and prints "IoError(None)" instead of reading an empty optional.
    case Kind::IoError: return fmt::format("IoError({})", io ? io->debug() : "None");
    case Kind::ProtocolError: return fmt::format("ProtocolError({})", framing ? framing->debug() : "None");
  }
  return {};
}

// --- records ---

HandshakeAppInfo HandshakeAppInfo::new_(std::string_view identifier, std::string_view version, std::string_view build) {
  return {std::string(identifier), std::string(version), std::string(build)};
}

tessa_identity::AppIdentity HandshakeAppInfo::identity() const {
  return tessa_identity::app_identity_from_bundle_id_str(identifier);
}

std::string HandshakeAppInfo::debug() const {
  return fmt::format("HandshakeAppInfo {{ identifier: {}, version: {}, build: {} }}", dq(identifier), dq(version),
                     dq(build));
}

OsInfo OsInfo::current_os() {
  const auto system = tessa_sysinfo::system_version();
  return {std::string(tessa_sysinfo::to_string(system.system)), system.version.to_string()};
}

std::string OsInfo::debug() const {
  return fmt::format("OsInfo {{ name: {}, version: {} }}", dq(name), dq(version));
}

std::string ProtocolIncompatible::debug() const {
  return fmt::format("{}({})", kind == Kind::PeerIsOlder ? "PeerIsOlder" : "PeerIsNewer", peer_version);
}

// A name that is not valid UTF-8 is replaced as a whole, not repaired, because it ends up in JSON
// text.
std::string host_name_or_unknown(std::string_view raw) {
  return sorvik_utils::utf8::is_valid(raw) ? std::string(raw) : std::string("Unknown");
}

std::string host_name_or_unknown() {
  char name[HOST_NAME_MAX + 1] = {};
  // The size passed leaves out the last byte, which stays zero from the initialiser. A name that
  // fills the buffer without a terminator therefore still ends inside the array.
  if (::gethostname(name, sizeof name - 1) != 0) return "Unknown";
  return host_name_or_unknown(std::string_view(name, ::strnlen(name, sizeof name)));
}

PeerInfoPacket PeerInfoPacket::new_(std::string_view identifier, std::string_view version, std::string_view build,
                                    const PeerId& peer_id) {
  PeerInfoPacket p;
  p.app_info = HandshakeAppInfo::new_(identifier, version, build);
  p.hostname = host_name_or_unknown();
  p.os_info = OsInfo::current_os();
  p.protocol_version = kProtocolVersion;
  p.peer_id = peer_id;
  return p;
}

// new_ stamps the packet with kProtocolVersion, so the caller's version has to be assigned after
// that call. The host name and system are still those of the running machine.
PeerInfoPacket PeerInfoPacket::from_app_info(const tessa_identity::AppInfo& app_info, std::uint16_t protocol_version,
                                             const PeerId& peer_id) {
  auto p = new_(app_info.identity.bundle_id().to_string(), app_info.version, app_info.build, peer_id);
  p.protocol_version = protocol_version;
  return p;
}

std::string PeerInfoPacket::debug() const {
  return fmt::format("PeerInfoPacket {{ protocol_version: {}, app_info: {}, hostname: {}, os_info: {}, peer_id: {} }}",
                     protocol_version, app_info.debug(), dq(hostname), os_info.debug(), peer_id.debug_string());
}

// The nested records are spelled out here because their own debug() gives a single line. A field
// added to HandshakeAppInfo, OsInfo or the packet must be added here too, in step with debug().
// Doubled braces are fmt's escape for a literal brace.
std::string PeerInfoPacket::pretty_debug() const {
  return fmt::format(
      "PeerInfoPacket {{\n"
      "    protocol_version: {},\n"
      "    app_info: HandshakeAppInfo {{\n"
      "        identifier: {},\n"
      "        version: {},\n"
      "        build: {},\n"
      "    }},\n"
      "    hostname: {},\n"
      "    os_info: OsInfo {{\n"
      "        name: {},\n"
      "        version: {},\n"
      "    }},\n"
      "    peer_id: {},\n"
      "}}",
      protocol_version, dq(app_info.identifier), dq(app_info.version), dq(app_info.build), dq(hostname),
      dq(os_info.name), dq(os_info.version), peer_id.debug_string());
}

std::string PeerIdentityPacket::debug() const { return fmt::format("PeerIdentityPacket({})", info.debug_string()); }

// --- readers ---

Result<PeerInfoPacket> PeerInfoPacket::try_from(NetworkMessage message) {
  return decode<PeerInfoPacket>(message, HandshakeMessageType::PeerInfo);
}
Result<PairRequestPacket> PairRequestPacket::try_from(NetworkMessage message) {
  return decode<PairRequestPacket>(message, HandshakeMessageType::PairRequest);
}
Result<PairResponsePacket> PairResponsePacket::try_from(NetworkMessage message) {
  return decode<PairResponsePacket>(message, HandshakeMessageType::PairResponse);
}
// The payload is a bare JSON number, not an object, so it is decoded as a 16-bit integer and
// wrapped afterwards. This mirrors udp_port_message.
Result<DatagramPortPacket> DatagramPortPacket::try_from(NetworkMessage message) {
  auto port = decode<std::uint16_t>(message, HandshakeMessageType::DatagramPort);
  if (!port) return std::unexpected(std::move(port.error()));
  return DatagramPortPacket{*port};
}
Result<YourAddressPacket> YourAddressPacket::try_from(NetworkMessage message) {
  return decode<YourAddressPacket>(message, HandshakeMessageType::YourAddress);
}
Result<MyAdapterTypePacket> MyAdapterTypePacket::try_from(NetworkMessage message) {
  return decode<MyAdapterTypePacket>(message, HandshakeMessageType::MyAdapter);
}
// The payload is the PeerInfo itself with no enclosing member, matching what my_identity_message
// encodes.
Result<PeerIdentityPacket> PeerIdentityPacket::try_from(NetworkMessage message) {
  auto info = decode<PeerInfo>(message, HandshakeMessageType::MyIdentity);
  if (!info) return std::unexpected(std::move(info.error()));
  return PeerIdentityPacket{std::move(*info)};
}
// Key lists have a parser of their own, so this reader calls payload_of directly for the type
// check and then maps the parser's message to PayloadDecodeError, as decode does for the other
// packets.
Result<MyUdpKeysPacket> MyUdpKeysPacket::try_from(NetworkMessage message) {
  auto payload = payload_of(message, HandshakeMessageType::MyUdpKeys);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto keys = sockets::encrypted_udp::encryption_keys::parse_key_list(*payload);
  if (!keys) return std::unexpected(HandshakeProtocolError::payload_decode(keys.error().message));
  return MyUdpKeysPacket{std::move(keys->keys)};
}

// --- builders ---

Result<NetworkMessage> peer_info_message(const PeerInfoPacket& packet) {
  return json_message(HandshakeMessageType::PeerInfo, packet);
}

// Plain decimal digits are already valid JSON, so port 7000 is sent as the text 7000 without the
// codec. With no encoding step there is no failure to report, hence no Result.
NetworkMessage udp_port_message(std::uint16_t port) {
  return root_message(HandshakeMessageType::DatagramPort, std::to_string(port));
}

Result<NetworkMessage> your_address_message(const SocketAddress& address) {
  return json_message(HandshakeMessageType::YourAddress, YourAddressPacket{address});
}

Result<NetworkMessage> my_adapter_message(AdapterType adapter_type, bool possibly_remote) {
  return json_message(HandshakeMessageType::MyAdapter, MyAdapterTypePacket{adapter_type, possibly_remote});
}

Result<NetworkMessage> my_identity_message(PeerInfo info) {
  return json_message(HandshakeMessageType::MyIdentity, info);
}

// The keys are moved out of the packet into a pool, because to_json takes a pool. The type goes
// into the header as given, and MyUdpKeysPacket::try_from accepts the message only when it is
// MyUdpKeys.
Result<NetworkMessage> network_message_for(HandshakeMessageType type, MyUdpKeysPacket packet) {
  sockets::encrypted_udp::encryption_keys::SharedKeyPool pool{std::move(packet.keys)};
  return root_message(type, sockets::encrypted_udp::encryption_keys::to_json(pool));
}

// --- socket addresses ---

std::string socket_address_text(const SocketAddress& address) {
  // INET6_ADDRSTRLEN has room for the longest IPv6 text and its terminator, so the one buffer
  // serves both families.
  char host[INET6_ADDRSTRLEN] = {};
  if (address.storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address.storage);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(in->sin_port));
  }
  if (address.storage.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    // The scope is written as its number, not as an interface name, because parse_socket_address
    // reads only decimal digits after the percent sign.
    if (in6->sin6_scope_id != 0) return fmt::format("[{}%{}]:{}", host, in6->sin6_scope_id, ntohs(in6->sin6_port));
    return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
  }
  // Any other address family ends here. The word has no colon, so parse_socket_address gives no
  // address for it.
  return "unknown";
}

namespace {
// Takes digits only, so signs and spaces are refused, while leading zeros pass: "0080" gives 80.
// Callers pass a max of at most UINT32_MAX, which keeps the final cast lossless.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint64_t max) {
  // Ten digits are enough for 4294967295, the largest 32-bit value, and even 9999999999 fits in 64
  // bits, so the loop cannot overflow before the comparison with max.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > max) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}
}  // namespace

// A leading bracket selects IPv6, anything else is tried as IPv4. For "[fe80::1%3]:7000" the
// closing bracket is at index 10, inside becomes "fe80::1%3", the port is read from index 12, and
// the percent sign then splits off scope 3 and leaves "fe80::1" for inet_pton.
std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress out;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // The length test must come before text[close + 1] is read, as the bracket may be the last
    // character.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    std::string_view inside = text.substr(1, close - 1);
    auto port = parse_decimal(text.substr(close + 2), 65535);
    if (!port) return std::nullopt;
    std::uint32_t scope = 0;
    if (auto pct = inside.find('%'); pct != std::string_view::npos) {
      auto s = parse_decimal(inside.substr(pct + 1), UINT32_MAX);
      if (!s) return std::nullopt;
      scope = *s;
      inside = inside.substr(0, pct);
    }
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<std::uint16_t>(*port));
    in6.sin6_scope_id = scope;
    // inet_pton needs a terminated string, which a view into the middle of the text is not, so the
    // host is copied first.
    if (::inet_pton(AF_INET6, std::string(inside).c_str(), &in6.sin6_addr) != 1) return std::nullopt;
    std::memcpy(&out.storage, &in6, sizeof in6);
    // The length is that of the structure filled in, not of the larger storage it is copied into.
    out.len = sizeof in6;
    return out;
  }
  // Splitting at the last colon means an IPv6 address without brackets leaves colons in the host
  // part, which inet_pton then refuses for AF_INET.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_decimal(text.substr(colon + 1), 65535);
  if (!port) return std::nullopt;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<std::uint16_t>(*port));
  if (::inet_pton(AF_INET, std::string(text.substr(0, colon)).c_str(), &in.sin_addr) != 1) return std::nullopt;
  std::memcpy(&out.storage, &in, sizeof in);
  out.len = sizeof in;
  return out;
}

// --- compact form ---

void write_compact(const HandshakeAppInfo& info, std::vector<std::uint8_t>& out) {
  write_text(out, info.identifier);
  write_text(out, info.version);
  write_text(out, info.build);
}

// A name of "A" with version "1.2" takes 20 bytes: 8 + 1 for the name and 8 + 3 for the version.
void write_compact(const OsInfo& info, std::vector<std::uint8_t>& out) {
  write_text(out, info.name);
  write_text(out, info.version);
}

std::expected<HandshakeAppInfo, std::string> read_compact_app_info(std::span<const std::uint8_t>& in) {
  HandshakeAppInfo info;
  // Walks the fields in the order write_compact emits them. The first failure drops the fields
  // read so far and leaves the span where reading stopped, so a caller that wants to retry must
  // keep its own copy of the span.
  for (std::string* field : {&info.identifier, &info.version, &info.build}) {
    auto text = read_text(in);
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  return info;
}

std::expected<OsInfo, std::string> read_compact_os_info(std::span<const std::uint8_t>& in) {
  OsInfo info;
  for (std::string* field : {&info.name, &info.version}) {
    auto text = read_text(in);
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  return info;
}

}  // namespace sorvik_net::handshake::protocol
