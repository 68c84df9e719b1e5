// The handshake packets byte for byte, and the readers over the shapes a peer may send.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

#include "address_support.h"
#include "sorvik_net/handshake/protocol.h"

namespace sorvik_net::handshake::protocol {
namespace {

using sorvik_net::protocol::Channel;

// Pins the JSON and binary forms of the handshake packets in both directions. Builders are checked
// by comparing their payload with literal text; readers are fed raw messages made by `message`,
// which can carry text no builder would write. One sample packet and its exact JSON are shared by
// many of the tests, some of which edit that JSON at fixed positions to spoil it. The packet and
// the text therefore have to be changed together, and a change in length before an edited place
// moves the offsets.
const PeerId kPeer = *PeerId::from_str("0f8fad5b-d9cb-469f-a165-70867728950e");

std::string payload_text(const NetworkMessage& m) {
  auto s = m.message_payload_slice();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// Neither the type nor the payload is checked here, so a test can pair any type byte with any
// text. That is what the tests of refusals rely on.
NetworkMessage message(std::uint8_t type, std::string_view payload, Channel channel = Channel::Root) {
  return NetworkMessage::make(channel, type, sorvik_net::protocol::Bytes(payload.begin(), payload.end()));
}

PeerInfoPacket sample_packet() {
  PeerInfoPacket p;
  p.protocol_version = 1021;
  // The build text contains quotation marks of its own, so the sample also covers escaping in the
  // JSON and in the debug forms.
  p.app_info = HandshakeAppInfo::new_("com.tessaron.drennor", "3.1", "\"7\"");
  p.hostname = "mac/1";
  p.os_info = OsInfo{"macOS", "14.2.1 (23C71)"};
  p.peer_id = kPeer;
  return p;
}

// The middle piece uses the delimiter `j` because its text contains a closing parenthesis followed
// by a quote, which would end a plain raw string early. The digits of the version start at index
// 20: one brace, the 18 characters of the quoted key, and the colon come first.
constexpr std::string_view kSampleJson =
    R"({"protocol_version":1021,"app_info":{"identifier":"com.tessaron.drennor","version":"3.1","build":"\"7\""},)"
    R"j("hostname":"mac/1","os_info":{"name":"macOS","version":"14.2.1 (23C71)"},)j"
    R"("peer_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})";

SocketAddress v4(const char* ip, std::uint16_t port) { return testing::v4_address(ip, port); }

TEST(HandshakePackets, BuildersWriteCompactJsonInDeclarationOrder) {
  auto peer_info = peer_info_message(sample_packet());
  ASSERT_TRUE(peer_info);
  EXPECT_EQ(peer_info->header.channel, Channel::Root);
  EXPECT_EQ(peer_info->header.msg_type, 1);
  EXPECT_EQ(payload_text(*peer_info), kSampleJson);
  // The length in the header counts the payload alone, without the header's own bytes.
  EXPECT_EQ(peer_info->header.expected_message_length, kSampleJson.size());

  struct Case {
    Result<NetworkMessage> built;
    std::uint8_t type;
    std::string json;
  };
  // The time is larger than 32 bits can hold, so a narrower field would show up in the written
  // JSON.
  PeerInfo identity{kPeer, "Tab", "ab12", 1700000000123};
  const Case cases[] = {
      {udp_port_message(0), 4, "0"},
      {udp_port_message(44560), 4, "44560"},
      {udp_port_message(65535), 4, "65535"},
      {your_address_message(v4("192.168.1.20", 52000)), 5, R"({"address":"192.168.1.20:52000"})"},
      {my_adapter_message(AdapterType::Thunderbolt, false), 6, R"({"adapter_type":"Thunderbolt","possibly_remote":false})"},
      {my_adapter_message(AdapterType::Unknown, true), 6, R"({"adapter_type":"Unknown","possibly_remote":true})"},
      {my_identity_message(identity), 7,
       R"({"peer_id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Tab","hash":"ab12","last_seen":1700000000123})"},
      {network_message_for(HandshakeMessageType::MyUdpKeys, MyUdpKeysPacket{}), 8, "[]"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.built) << c.json;
    EXPECT_EQ(c.built->header.msg_type, c.type) << c.json;
    EXPECT_EQ(c.built->header.channel, Channel::Root);
    EXPECT_EQ(payload_text(*c.built), c.json);
  }

  std::array<std::uint8_t, 16> bytes{};
  // Steps of 17 give sixteen different bytes from 0 to 15 * 17 = 255, which reach both ends of the
  // byte range and reveal a changed order.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 17);
  MyUdpKeysPacket keys{{CipherKey(CipherKey::Aes128{bytes})}};
  auto built = network_message_for(HandshakeMessageType::MyUdpKeys, keys);
  ASSERT_TRUE(built);
  EXPECT_EQ(payload_text(*built), R"([{"Aes128":[0,17,34,51,68,85,102,119,136,153,170,187,204,221,238,255]}])");
}

TEST(HandshakePackets, OurPeerInfoCarriesTheCurrentVersionAndSystem) {
  auto p = PeerInfoPacket::new_("com.tessaron.drennor", "1", "2", kPeer);
  EXPECT_EQ(p.protocol_version, 1021);
  EXPECT_EQ(p.os_info.name, "Linux");
  EXPECT_FALSE(p.hostname.empty());
  auto m = peer_info_message(p);
  ASSERT_TRUE(m);
  EXPECT_TRUE(payload_text(*m).starts_with(R"({"protocol_version":1021,"app_info":)"));
  // The byte 0xff cannot occur in UTF-8, so the whole name is given up for "Unknown" instead of
  // being cut or repaired.
  EXPECT_EQ(host_name_or_unknown(std::string_view("mac\xff", 4)), "Unknown");
  EXPECT_EQ(host_name_or_unknown("tablet"), "tablet");
}

TEST(HandshakePackets, PeerInfoReaderTakesAnyOrderWhitespaceExtraKeysAndTheArrayForm) {
  // In the array form the keys are gone and position decides, for the nested structures too, so
  // its elements have to stay in declaration order.
  const std::string variants[] = {
      std::string(kSampleJson),
      std::string(kSampleJson) + "\n",
      R"j( { "peer_id" : "0f8fad5b-d9cb-469f-a165-70867728950e", "os_info":{"version":"14.2.1 (23C71)","name":"macOS"},)j"
      "\n\t"
      R"("extra":{"nested":[1,{"x":null}]},"hostname":"mac/1","protocol_version":1021,)"
      R"("app_info":{"build":"\"7\"","identifier":"com.tessaron.drennor","version":"3.1"}} )",
      R"j([1021,["com.tessaron.drennor","3.1","\"7\""],"mac/1",["macOS","14.2.1 (23C71)"],"0f8fad5b-d9cb-469f-a165-70867728950e"])j",
  };
  for (const auto& json : variants) {
    auto p = PeerInfoPacket::try_from(message(1, json));
    ASSERT_TRUE(p) << json << ": " << p.error().debug();
    EXPECT_EQ(*p, sample_packet());
  }
}

TEST(HandshakePackets, ReadersRefuseWhatThePeerMustNotSend) {
  // Cuts from the key's opening quote through the comma before the next key: for `hostname` that
  // removes `"hostname":"mac/1",` and leaves valid JSON. This works only for a plain value that
  // another key follows. A nested object would be cut at its first inner comma.
  auto without = [](std::string_view key) {
    std::string json(kSampleJson);
    auto at = json.find("\"" + std::string(key) + "\"");
    auto end = json.find(",\"", at + 1);
    json.erase(at, end - at + 1);
    return json;
  };
  struct Case {
    std::uint8_t type;
    std::string json;
    // An empty needle is found in any text, so those rows check only the kind of error and leave
    // the decoder's wording open.
    std::string needle;  // a piece of the decoder's text
  };
  // `replace(20, 4, ...)` swaps the version's four digits, and `insert(1, ...)` adds a key right
  // after the opening brace. Limits are tried just beyond their edge: 65536 for a 16-bit number,
  // 15 and 17 elements for a 16-byte key, 256 for a byte.
  const Case cases[] = {
      {1, without("hostname"), "missing field `hostname`"},
      {1, std::string(kSampleJson).insert(1, R"("os_info":{"name":"a","version":"b"},)"), "duplicate field `os_info`"},
      {1, std::string(kSampleJson).replace(20, 4, "65536"), "u16"},
      {1, std::string(kSampleJson).replace(20, 4, "-1"), ""},
      {1, std::string(kSampleJson).replace(20, 4, "1021.5"), ""},
      {1, std::string(kSampleJson).replace(20, 4, "\"1021\""), ""},
      {1, std::string(kSampleJson) + "x", "trailing characters"},
      {1, "[1021]", "struct PeerInfoPacket with 5 elements"},
      {1, "true", "struct PeerInfoPacket"},
      {5, "[]", "struct YourAddressPacket with 1 element"},
      {5, R"({"address":"192.168.1.20"})", "socket address"},
      {5, R"({"address":"[fe80::1%x]:1"})", "socket address"},
      {5, R"({"address":7})", "socket address"},
      {6, R"({"adapter_type":"thunderbolt","possibly_remote":false})", "unknown variant `thunderbolt`"},
      {6, R"({"adapter_type":"WiFi","possibly_remote":1})", ""},
      {8, R"([{"Aes128":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14]}])", "invalid length 15"},
      {8, R"([{"Aes128":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]}])", "invalid length 17"},
      {8, R"([{"Aes128":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,256]}])", ""},
      {8, R"(["Aes128"])", ""},
      {3, R"({"result":"Success"})", "unknown variant `Success`"},
      {2, R"({"secret":"s"})", "missing field `name`"},
      {4, "\"44560\"", ""},
      {4, "65536", ""},
      {7, R"({"peer_id":"nope","name":"a","hash":"b","last_seen":1})", ""},
  };
  for (const auto& c : cases) {
    auto m = message(c.type, c.json);
    HandshakeProtocolError e;
    // The type byte both goes into the message and selects the reader, so the type matches each
    // time and the payload alone causes the refusal. A row with a new type needs its own case
    // here.
    switch (c.type) {
      case 1: e = PeerInfoPacket::try_from(std::move(m)).error(); break;
      case 2: e = PairRequestPacket::try_from(std::move(m)).error(); break;
      case 3: e = PairResponsePacket::try_from(std::move(m)).error(); break;
      case 4: e = DatagramPortPacket::try_from(std::move(m)).error(); break;
      case 5: e = YourAddressPacket::try_from(std::move(m)).error(); break;
      case 6: e = MyAdapterTypePacket::try_from(std::move(m)).error(); break;
      case 7: e = PeerIdentityPacket::try_from(std::move(m)).error(); break;
      case 8: e = MyUdpKeysPacket::try_from(std::move(m)).error(); break;
    }
    EXPECT_EQ(e.kind, HandshakeProtocolError::Kind::PayloadDecodeError) << c.json;
    EXPECT_EQ(e.to_string(), "Error decoding payload");
    EXPECT_NE(e.decode_error.find(c.needle), std::string::npos) << c.json << " -> " << e.decode_error;
  }
}

TEST(HandshakePackets, ReadersDecodeTheOtherPackets) {
  // A numeric scope such as `%4` is read and written back, while the refusal table has `%x` turned
  // down.
  auto addr = YourAddressPacket::try_from(message(5, R"(["[fe80::1%4]:52000"])"));
  ASSERT_TRUE(addr);
  EXPECT_EQ(socket_address_text(addr->address), "[fe80::1%4]:52000");
  auto addr4 = YourAddressPacket::try_from(message(5, R"({"address":"192.168.1.20:52000"})"));
  ASSERT_TRUE(addr4);
  EXPECT_EQ(socket_address_text(addr4->address), "192.168.1.20:52000");

  // The adapter is given as an object with a null value, the other JSON form accepted for a
  // variant without data, and the keys are in reverse order.
  auto adapter = MyAdapterTypePacket::try_from(message(6, R"({"possibly_remote":true,"adapter_type":{"Thunderbolt":null}})"));
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->adapter_type, AdapterType::Thunderbolt);
  EXPECT_TRUE(adapter->possibly_remote);

  auto port = DatagramPortPacket::try_from(message(4, " 44559 "));
  ASSERT_TRUE(port);
  EXPECT_EQ(port->port, 44559);

  auto keys = MyUdpKeysPacket::try_from(message(8, " [ ] "));
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->keys.empty());

  // A secret that is absent and one that is null both read as no secret.
  for (auto json : {R"({"name":"n"})", R"({"name":"n","secret":null})"}) {
    auto req = PairRequestPacket::try_from(message(2, json));
    ASSERT_TRUE(req) << json;
    EXPECT_EQ(req->name, "n");
    EXPECT_FALSE(req->secret);
  }
  auto ok = PairResponsePacket::try_from(message(3, R"({"result":"FinishFailure","secret":"s"})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->result, PairResult::FinishFailure);
  EXPECT_EQ(ok->secret, "s");

  auto id = PeerIdentityPacket::try_from(
      message(7, R"({"peer_id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Tab","hash":"h","last_seen":18446744073709551615})"));
  ASSERT_TRUE(id);
  // This is the largest 64-bit value. A reader going through a signed or floating-point number
  // could not return it exactly.
  EXPECT_EQ(id->info.last_seen, 18446744073709551615ull);

  // Another channel with the right type reads as well.
  EXPECT_TRUE(DatagramPortPacket::try_from(message(4, "1", Channel::Video)));
}

TEST(HandshakePackets, ReadersCheckTheTypeBeforeThePayload) {
  // An empty object is no valid address packet either, so getting UnexpectedMessage instead of a
  // decode error shows that the type was looked at first.
  auto wrong = YourAddressPacket::try_from(message(6, "{}"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, HandshakeProtocolError::Kind::UnexpectedMessage);
  EXPECT_EQ(wrong.error().debug(), "UnexpectedMessage(YourAddress, MyAdapter)");
  EXPECT_EQ(wrong.error().to_string(), "Expected YourAddress, got MyAdapter message type");
  auto identity = PeerIdentityPacket::try_from(message(5, "{}"));
  EXPECT_EQ(identity.error().debug(), "UnexpectedMessage(MyIdentity, YourAddress)");
  // The packets here use types 1 to 8, so 0 and 9 lie just outside and 255 is the top of the byte.
  // The payload is the valid sample, which leaves the type as the only reason to refuse.
  for (std::uint8_t type : {0, 9, 255}) {
    auto e = PeerInfoPacket::try_from(message(type, kSampleJson));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, HandshakeProtocolError::Kind::InvalidMessageType);
    EXPECT_EQ(e.error().to_string(), "Invalid msg_type value");
    EXPECT_FALSE(MyUdpKeysPacket::try_from(message(type, "[]")));
  }
}

TEST(HandshakePackets, DebugFormsOfThePeerInfo) {
  const auto p = sample_packet();
  // Quotes inside a value are escaped in the debug text, so the build, which itself contains
  // quotes, prints as `"\"7\""`.
  EXPECT_EQ(p.debug(),
            "PeerInfoPacket { protocol_version: 1021, app_info: HandshakeAppInfo { identifier: \"com.tessaron.drennor\", "
            "version: \"3.1\", build: \"\\\"7\\\"\" }, hostname: \"mac/1\", os_info: OsInfo { name: \"macOS\", version: "
            "\"14.2.1 (23C71)\" }, peer_id: " + kPeer.debug_string() + " }");
  // The pretty form indents four spaces per level and ends each field with a comma, including the
  // last one.
  EXPECT_EQ(p.pretty_debug(),
            "PeerInfoPacket {\n    protocol_version: 1021,\n    app_info: HandshakeAppInfo {\n        identifier: "
            "\"com.tessaron.drennor\",\n        version: \"3.1\",\n        build: \"\\\"7\\\"\",\n    },\n    hostname: "
            "\"mac/1\",\n    os_info: OsInfo {\n        name: \"macOS\",\n        version: \"14.2.1 (23C71)\",\n    },\n"
            "    peer_id: " + kPeer.debug_string() + ",\n}");
}

TEST(HandshakePackets, CompactFormOfAppAndOsInfo) {
  std::vector<std::uint8_t> out;
  write_compact(HandshakeAppInfo{}, out);
  // Three empty strings make three 8-byte counts of zero: 3 * 8 = 24 bytes and no text.
  EXPECT_EQ(out, std::vector<std::uint8_t>(24, 0));

  out.clear();
  write_compact(OsInfo{"macOS", "14"}, out);
  // Each string is an 8-byte count, lowest byte first, followed by its bytes with no terminator: 5
  // and `macOS`, then 2 and `14`.
  const std::vector<std::uint8_t> expected = {5, 0, 0, 0, 0, 0, 0, 0, 'm', 'a', 'c', 'O', 'S',
                                              2, 0, 0, 0, 0, 0, 0, 0, '1', '4'};
  EXPECT_EQ(out, expected);
  out.push_back(0xee);  // bytes after the record are left alone
  std::span<const std::uint8_t> in(out);
  // The reader moves the span past what it has used, so several records can be read one after
  // another from the same buffer.
  auto back = read_compact_os_info(in);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (OsInfo{"macOS", "14"}));
  // Of 24 bytes, 8 + 5 + 8 + 2 = 23 belong to the record, and the added one remains.
  EXPECT_EQ(in.size(), 1u);

  std::vector<std::uint8_t> app;
  write_compact(HandshakeAppInfo{"a", "b", "c"}, app);
  std::span<const std::uint8_t> app_in(app);
  // The build is the third string, so it comes out right only if the reader has stepped over the 9
  // bytes of each string before it.
  EXPECT_EQ(read_compact_app_info(app_in)->build, "c");

  // The count promises 9 bytes and one follows. The reader has to compare the count with what is
  // left before it takes the text.
  std::vector<std::uint8_t> long_count = {9, 0, 0, 0, 0, 0, 0, 0, 'x'};
  std::span<const std::uint8_t> short_in(long_count);
  EXPECT_FALSE(read_compact_os_info(short_in));
  // The counts are in order here: one byte of text, then an empty second string. Only the byte
  // 0xff, which is not UTF-8, gives a reason to refuse.
  std::vector<std::uint8_t> bad_utf8 = {1, 0, 0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0, 0, 0, 0, 0, 0};
  std::span<const std::uint8_t> bad_in(bad_utf8);
  EXPECT_FALSE(read_compact_os_info(bad_in));
}

}  // namespace
}  // namespace sorvik_net::handshake::protocol
