/*
 * Pins the bytes of both legacy records and the values they are filled from. The v1 tests unpack a
 * written frame layer by layer (header, FastLZ block, property list), because a compressor may
 * pick other bytes for the same content. The v2 tests compare whole frames, then damage single
 * bytes to reach the decoder's errors. `small_record` and `kGoldenV2Frame` describe the same
 * record, so a change to one needs the other changed, along with the offsets counted from it. The
 * last two tests cover the service word for an identity and the event made from a client's record.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <plist/plist.h>

#include "sorvik_codec/fastlz/fastlz.h"
#include "sorvik_net/handshake/legacy/tests/app_info.h"
#include "sorvik_net/handshake/legacy/listener.h"
#include "sorvik_net/handshake/legacy/v1.h"
#include "sorvik_net/handshake/legacy/v2.h"

namespace sorvik_net::handshake::legacy {
namespace {

using tessa_identity::AppIdentity;

using test::app;

// The identifier is picked by identity, not copied from the bundle: the beta bundle gets the
// release identifier, and the last two bundles fall to the shared "com.tessa-hq.UnknownTool".
TEST(V1Record, IdentifierByIdentityAndTheOtherFields) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"com.tessa-hq.Tessaron", "com.tessa-hq.Tessaron"},
      {"com.tessa-hq.TessaronDrennor", "com.tessa-hq.TessaronDrennor"},
      {"com.tessa-hq.TessaronDrennor.beta", "com.tessa-hq.TessaronDrennor"},
      {"com.tessaron.VexaDisplay", "com.tessa-hq.VexaDisplay"},
      {"com.tessaron.projectquell", "com.tessa-hq.UnknownTool"},
      {"com.tessaron.forgebay", "com.tessa-hq.UnknownTool"},
  };
  for (const auto& [bundle, identifier] : cases) {
    SCOPED_TRACE(bundle);
    const LegacyPeerInfo info = LegacyPeerInfo::from(app(bundle));
    EXPECT_EQ(info.bundle_identifier, identifier);
    EXPECT_EQ(info.connectivity_version, 1);
    EXPECT_EQ(info.platform, "MacOS");
    // The machine's own name varies, so only emptiness can be checked; the fallback "Unknown"
    // passes as well.
    EXPECT_FALSE(info.host_name.empty());
  }
}

// Works from the outside in. A layer has to hold before the next can be read, hence the ASSERTs
// among the EXPECTs.
TEST(V1Record, FrameIsAFastLzBlockOfTheBinaryPropertyList) {
  const LegacyPeerInfo info{"com.tessa-hq.TessaronDrennor", "studio-mac", 1, "MacOS"};
  const auto frame = v1_frame(info);
  ASSERT_TRUE(frame.has_value()) << frame.error().display;
  ASSERT_GE(frame->size(), 4u);
  EXPECT_EQ((*frame)[0], 0);
  EXPECT_EQ((*frame)[1], 0);
  // Low byte first. The length counts the block alone, so the 4 header bytes are added back for
  // the comparison.
  const std::size_t length = (*frame)[2] | ((*frame)[3] << 8);
  EXPECT_EQ(frame->size(), 4 + length);

  // The output has to be sized before decompressing; `resize` then cuts it to the count returned,
  // or the comparison below would see trailing zeros.
  std::vector<std::uint8_t> plist_bytes(4096);
  const auto decoded = sorvik_codec::fastlz::decompress(std::span(*frame).subspan(4), plist_bytes);
  ASSERT_TRUE(decoded.has_value());
  plist_bytes.resize(*decoded);
  EXPECT_EQ(plist_bytes, *info.to_bplist());
  ASSERT_GE(plist_bytes.size(), 8u);
  EXPECT_EQ(std::string(plist_bytes.begin(), plist_bytes.begin() + 8), "bplist00");

  plist_t root = nullptr;
  // `root` stays null when the bytes do not parse, and the next assertion catches that before the
  // dictionary calls use it.
  plist_from_bin(reinterpret_cast<const char*>(plist_bytes.data()), static_cast<std::uint32_t>(plist_bytes.size()), &root);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(plist_get_node_type(root), PLIST_DICT);
  std::vector<std::string> keys;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(root, &iter);
  // libplist ends the walk by leaving `key` null. The key is an allocated copy to be freed here,
  // while `value` still belongs to `root` and must not be freed.
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root, iter, &key, &value);
    if (!key) break;
    keys.emplace_back(key);
    std::free(key);
  }
  std::free(iter);
  // The order of the entries is pinned too, so reordering the `plist_dict_set_item` calls in
  // `to_bplist` fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"CFBundleIdentifier", "QXHostName", "QXConnectivityVersion",
                                            "QXDevicePlatformString"}));
  // An entry that is missing or not a string leaves `value` null, which becomes "" and fails the
  // comparison instead of building a string from null.
  auto text = [&](const char* key) {
    char* value = nullptr;
    plist_get_string_val(plist_dict_get_item(root, key), &value);
    std::string out = value ? value : "";
    std::free(value);
    return out;
  };
  EXPECT_EQ(text("CFBundleIdentifier"), "com.tessa-hq.TessaronDrennor");
  EXPECT_EQ(text("QXHostName"), "studio-mac");
  EXPECT_EQ(text("QXDevicePlatformString"), "MacOS");
  // Starting from 0 makes a missing entry fail, since the expected value is 1.
  std::uint64_t version = 0;
  plist_get_uint_val(plist_dict_get_item(root, "QXConnectivityVersion"), &version);
  EXPECT_EQ(version, 1u);
  plist_free(root);
}

// A v1 frame for a fixed record as an earlier compressor wrote it: header (channel 0, type 0, 180
// bytes) and the FastLZ block. The block's bytes follow the compressor's match search, so the frame is
// compared by what it carries, not byte for byte.
const std::vector<std::uint8_t> kGoldenV1Frame = {
    0x00, 0x00, 0xb4, 0x00, 0x1f, 0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd4, 0x01, 0x03,
    0x05, 0x07, 0x02, 0x04, 0x06, 0x08, 0x5f, 0x10, 0x12, 0x43, 0x46, 0x42, 0x75, 0x6e, 0x64, 0x6c,
    0x65, 0x49, 0x64, 0x65, 0x6e, 0x16, 0x74, 0x69, 0x66, 0x69, 0x65, 0x72, 0x5f, 0x10, 0x1c, 0x63,
    0x6f, 0x6d, 0x2e, 0x74, 0x65, 0x73, 0x73, 0x61, 0x2d, 0x68, 0x71, 0x2e, 0x54, 0x40, 0x08, 0x1f,
    0x72, 0x6f, 0x6e, 0x44, 0x72, 0x65, 0x6e, 0x6e, 0x6f, 0x72, 0x5a, 0x51, 0x58, 0x48, 0x6f, 0x73,
    0x74, 0x4e, 0x61, 0x6d, 0x65, 0x5a, 0x73, 0x74, 0x75, 0x64, 0x69, 0x6f, 0x2d, 0x6d, 0x61, 0x63,
    0x1f, 0x5f, 0x10, 0x15, 0x51, 0x58, 0x43, 0x6f, 0x6e, 0x6e, 0x65, 0x63, 0x74, 0x69, 0x76, 0x69,
    0x74, 0x79, 0x56, 0x65, 0x72, 0x73, 0x69, 0x6f, 0x6e, 0x10, 0x01, 0x5f, 0x10, 0x16, 0x51, 0x58,
    0x44, 0x1f, 0x65, 0x76, 0x69, 0x63, 0x65, 0x50, 0x6c, 0x61, 0x74, 0x66, 0x6f, 0x72, 0x6d, 0x53,
    0x74, 0x72, 0x69, 0x6e, 0x67, 0x55, 0x4d, 0x61, 0x63, 0x4f, 0x53, 0x08, 0x11, 0x26, 0x45, 0x50,
    0x5b, 0x73, 0x02, 0x75, 0x8e, 0x00, 0x60, 0x00, 0x01, 0x01, 0x01, 0x60, 0x06, 0x02, 0x00, 0x00,
    0x09, 0x20, 0x03, 0xe0, 0x03, 0x00, 0x00, 0x94,
};

TEST(V1Record, GoldenFrame) {
  const LegacyPeerInfo info{"com.tessa-hq.TessaronDrennor", "studio-mac", 1, "MacOS"};
  const auto frame = v1_frame(info);
  ASSERT_TRUE(frame.has_value());
  ASSERT_GE(frame->size(), 4u);
  // Only channel and type are compared directly; the two length bytes depend on how far the
  // compressor shrank the list.
  EXPECT_TRUE(std::equal(frame->begin(), frame->begin() + 2, kGoldenV1Frame.begin()));

  // Returns the property list a frame carries. GoogleTest's ASSERT macros return without a value,
  // so they cannot be used in a lambda that returns a vector. A failed decode gives an empty
  // vector instead, which the comparisons below report.
  auto carried = [](std::span<const std::uint8_t> whole) {
    std::vector<std::uint8_t> bytes(4096);
    // For the golden frame 0xb4 and 0x00 give 180, so the whole frame is 184 bytes.
    const std::size_t length = whole[2] | (whole[3] << 8);
    EXPECT_EQ(whole.size(), 4 + length);
    const auto decoded = sorvik_codec::fastlz::decompress(whole.subspan(4), bytes);
    EXPECT_TRUE(decoded.has_value());
    bytes.resize(decoded.value_or(0));
    return bytes;
  };
  // The stored block must still unpack to what `to_bplist` writes now, so a changed list layout
  // shows even when a frame built today agrees with itself.
  EXPECT_EQ(carried(kGoldenV1Frame), *info.to_bplist());
  EXPECT_EQ(carried(*frame), *info.to_bplist());
}

// The v2 record of the golden frame below.
LegacyPeerInfoPacket small_record() {
  // With these values the payload is 2 + 4 * 9 + 13 + 10 + 4 + 24 = 89 bytes: the version, four
  // one-letter texts with 8-byte counts, the two system texts, the interface index and the counted
  // peer id.
  LegacyPeerInfoPacket packet;
  packet.protocol_version = 1021;
  packet.app_info = {"a", "1", "2"};
  packet.hostname = "h";
  packet.os_info = {"macOS", "13"};
  packet.interface_type = AdapterType::WiFi;
  // Fixed id bytes 0 to 15, because a random id would differ from the golden frame on each run.
  for (std::uint8_t i = 0; i < 16; ++i) packet.peer_id.bytes[i] = i;
  return packet;
}

const std::vector<std::uint8_t> kGoldenV2Frame = {
    0x00, 0x01, 0x59, 0x00,                          // channel 0, type 1, 89 payload bytes
    0xfd, 0x03,                                      // 1021
    0x01, 0, 0, 0, 0, 0, 0, 0, 'a',                  // identifier
    0x01, 0, 0, 0, 0, 0, 0, 0, '1',                  // version
    0x01, 0, 0, 0, 0, 0, 0, 0, '2',                  // build
    0x01, 0, 0, 0, 0, 0, 0, 0, 'h',                  // hostname
    0x05, 0, 0, 0, 0, 0, 0, 0, 'm', 'a', 'c', 'O', 'S',  // os name
    0x02, 0, 0, 0, 0, 0, 0, 0, '1', '3',             // os version
    0x01, 0, 0, 0,                                   // WiFi
    0x10, 0, 0, 0, 0, 0, 0, 0,                       // peer id: 16 bytes
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
};

TEST(V2Record, GoldenFrame) {
  EXPECT_EQ(v2_frame(small_record()), kGoldenV2Frame);
  // `decode` takes the payload alone, so the 4 header bytes are skipped. Testing both directions
  // against stored bytes keeps `encode` and `decode` from drifting together to another layout.
  const auto back = LegacyPeerInfoPacket::decode(std::span(kGoldenV2Frame).subspan(4));
  ASSERT_TRUE(back.has_value()) << back.error().display;
  EXPECT_EQ(*back, small_record());
}

TEST(V2Record, DecodingAcceptsTrailingBytesAndRefusesDamage) {
  std::vector<std::uint8_t> payload(kGoldenV2Frame.begin() + 4, kGoldenV2Frame.end());
  auto longer = payload;
  longer.insert(longer.end(), {1, 2, 3});
  EXPECT_TRUE(LegacyPeerInfoPacket::decode(longer).has_value());

  // Every shorter prefix has to fail, from 0 bytes, where the version is missing, to 88, where the
  // peer id lacks its last byte.
  for (std::size_t cut = 0; cut < payload.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(LegacyPeerInfoPacket::decode(std::span(payload).first(cut)).has_value());
  }
  struct Case {
    std::string name;
    // Offset into the payload, not the frame: the header is already cut off.
    std::size_t at;
    std::uint8_t value;
    std::string error;
  };
  // In the golden payload the identifier's count starts at 2, its letter is at 10, the interface
  // index at 61 and the peer id's count at 65. A count of 15 fits the 16 bytes left, so it passes
  // the read and fails the length check; a count of 255 exceeds the 79 bytes left and fails in the
  // read itself.
  const Case cases[] = {
      {"an interface index past the last kind", 61, 7, "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"a peer id of 15 bytes", 65, 15, "invalid length 15, expected 16 bytes"},
      {"a text that is not UTF-8", 10, 0xff, "invalid UTF-8 in a text field"},
      {"a text longer than what follows", 2, 0xff, "io error: unexpected end of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy per case, so the damage does not add up.
    auto damaged = payload;
    damaged[c.at] = c.value;
    const auto decoded = LegacyPeerInfoPacket::decode(damaged);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().display, c.error);
  }
}

TEST(V2Record, OursCarriesTheCurrentVersionAndAFreshPeerId) {
  const auto release = LegacyPeerInfoPacket::from(app("com.tessa-hq.TessaronDrennor"));
  EXPECT_EQ(release.protocol_version, 1021);
  EXPECT_EQ(release.app_info, (LegacyAppInfo{"com.tessa-hq.TessaronDrennor", "2.1.0", "210"}));
  EXPECT_EQ(release.interface_type, AdapterType::Unknown);
  EXPECT_FALSE(release.os_info.name.empty());
  const auto again = LegacyPeerInfoPacket::from(app("com.tessa-hq.TessaronDrennor"));
  // Two calls for the same application must differ, which shows that the id is made per record.
  EXPECT_NE(release.peer_id, again.peer_id);
  const auto beta = LegacyPeerInfoPacket::from(app("com.tessa-hq.TessaronDrennor.beta"));
  // Unlike the v1 identifier, this one keeps its beta suffix.
  EXPECT_EQ(beta.app_info.identifier, "com.tessa-hq.TessaronDrennor.beta");
  const auto back = LegacyPeerInfoPacket::decode(release.encode());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, release);
}

// Several identities share a word, and the grouping differs from `v1_identifier`: ProjectQuell has
// its own word here but gets the UnknownTool identifier in a v1 record.
TEST(LegacyService, WordByIdentity) {
  const std::pair<AppIdentity, std::string_view> cases[] = {
      {AppIdentity::Tessaron, "Tessaron"},           {AppIdentity::TessaronDrennor, "Tessaron"},
      {AppIdentity::KestrelSketch, "Tessaron"},      {AppIdentity::ProjectQuell, "ProjectQuell"},
      {AppIdentity::VexaDisplay, "VexaDisplay"},     {AppIdentity::VexaSecondary, "VexaDisplay"},
      {AppIdentity::Linkscope, "Linkscope"},         {AppIdentity::VexaDiagnostics, "UnknownTool"},
      {AppIdentity::UnknownTool, "UnknownTool"},     {AppIdentity::VexaResTester, "UnknownTool"},
      {AppIdentity::TessaronTovel, "TessaronTovel"}, {AppIdentity::Forgebay, "Forgebay"},
  };
  for (const auto& [identity, word] : cases) EXPECT_EQ(legacy_service_word(identity), word);
}

TEST(LegacyEvent, TakesTheClientsRecordOverAsAnOlderPeer) {
  LegacyPeerInfoPacket client = small_record();
  // 1007 is below our 1021, so the event must report an older peer and carry that number. The
  // interface type is not among the values expected in `peer_info`.
  client.protocol_version = 1007;
  const LegacyListenerEvent event = event_for(client);
  EXPECT_EQ(event.peer_info, (LegacyClientInfo{1007, client.app_info, "h", client.os_info, client.peer_id}));
  EXPECT_EQ(event.protocol_incompatible, PeerIsOlder{1007});
}

}  // namespace
}  // namespace sorvik_net::handshake::legacy
