// JSON forms and rejections of the connectivity, identity, video, debug, display-product,
// keyboard, screen, region and accessories-news value types.
#include <gtest/gtest.h>

#include <chrono>

#include "json_test_support.h"
#include "sorvik_runtime/sorvik_runtime/store/accessories_warehouse.h"
#include "sorvik_runtime/sorvik_runtime/store/app_info.h"
#include "sorvik_runtime/sorvik_runtime/store/connectivity.h"
#include "sorvik_runtime/sorvik_runtime/store/debug.h"
#include "sorvik_runtime/sorvik_runtime/store/keyboard.h"
#include "sorvik_runtime/sorvik_runtime/store/orivane.h"
#include "sorvik_runtime/sorvik_runtime/store/screen.h"
#include "sorvik_runtime/sorvik_runtime/store/vexa.h"
#include "sorvik_runtime/sorvik_runtime/store/video.h"
#include "tessa_peer_identity/json.h"

namespace sorvik_runtime::store {
namespace {

using testing::decode_failure;
using testing::decode_ok;
using testing::encode;

struct Case {
  std::string text;
  std::string failure;  // "<read>" when the text reads
};

// T appears nowhere in the parameters, so callers must name it. The expectation is non-fatal and
// prints the input text, so one wrong case does not hide the ones after it.
template <typename T>
void check_cases(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(decode_failure<T>(c.text), c.failure) << c.text;
}

TEST(CodeEnums, DeclaredCodesOnly) {
  using namespace connectivity;
  // The cases sit on either side of the limit: 4 is the last declared code and 5 the first beyond
  // it. Enumerator names are refused even when they exist, since the form is numeric.
  check_cases<AllowedDataLinkType>({{"4", "<read>"},
                                    {"5", "invalid value: integer `5`, expected one of: 0, 1, 2, 3, 4"},
                                    {"\"USBOnly\"", "invalid type: string \"USBOnly\", expected u8"}});
  EXPECT_EQ(decode_ok<AllowedDataLinkType>("4"), AllowedDataLinkType::USBOnly);
  // Code 5 is Thunderbolt here but USB in ResolvedDataLinkType below. Both enums accept 0 to 7 yet
  // number their members differently, so a value must not be cast from one to the other.
  EXPECT_EQ(decode_ok<DataLinkType>("5"), DataLinkType::Thunderbolt);
  EXPECT_EQ(decode_ok<ResolvedDataLinkType>("5"), ResolvedDataLinkType::USB);
  check_cases<DataLinkType>({{"8", "invalid value: integer `8`, expected one of: 0, 1, 2, 3, 4, 5, 6, 7"}});
  check_cases<ResolvedDataLinkType>({{"8", "invalid value: integer `8`, expected one of: 0, 1, 2, 3, 4, 5, 6, 7"}});
  check_cases<TransportType>({{"5", "invalid value: integer `5`, expected one of: 0, 1, 2, 3, 4"}});
  check_cases<SignalStrength>({{"3", "<read>"}, {"4", "invalid value: integer `4`, expected one of: 0, 1, 2, 3"}});

  // With two declared codes the message reads "0 or 1"; with more it lists them after "one of".
  // The texts are compared exactly, so a new enumerator changes the expected message too.
  check_cases<app_info::Role>({{"2", "invalid value: integer `2`, expected 0 or 1"}});
  EXPECT_EQ(decode_ok<app_info::Role>("1"), app_info::Role::Client);
  check_cases<video::ComputeMode>({{"4", "invalid value: integer `4`, expected one of: 0, 1, 2, 3"}});
  check_cases<video::CodecEngineVersion>({{"3", "invalid value: integer `3`, expected one of: 0, 1, 2"}});
  check_cases<video::RateControl>({{"4", "invalid value: integer `4`, expected one of: 0, 1, 2, 3"}});
  check_cases<video::PreferredCodecMode>({{"3", "invalid value: integer `3`, expected one of: 0, 1, 2"}});
  check_cases<debug::CursorRendering>({{"2", "<read>"},
                                       {"3", "invalid value: integer `3`, expected one of: 0, 1, 2"},
                                       {"\"1\"", "invalid type: string \"1\", expected u8"}});
  // The failures show three successive checks. 1.0 is refused by type although it is a whole
  // number, 300 and -1 are integers that do not fit u8, and 5 fits u8 but is not a declared code.
  check_cases<vexa::UnitType>({{"4", "<read>"},
                               {"5", "invalid value: integer `5`, expected one of: 0, 1, 2, 3, 4"},
                               {"300", "invalid value: integer `300`, expected u8"},
                               {"-1", "invalid value: integer `-1`, expected u8"},
                               {"1.0", "invalid type: floating point `1.0`, expected u8"}});
  check_cases<vexa::VirtualDisplayMode>({{"2", "invalid value: integer `2`, expected 0 or 1"}});
  check_cases<vexa::SorvikVexaArrangement>({{"3", "invalid value: integer `3`, expected one of: 0, 1, 2"}});
  EXPECT_EQ(encode(vexa::UnitType::Unit4), "4");
  EXPECT_EQ(encode(video::PreferredCodecMode::H264), "2");
}

TEST(KnownHostJson, ReadingAndWriting) {
  using connectivity::KnownHost;
  // Both names may be absent. The host name then takes its default and the service name stays
  // empty, so name() falls back to "Unknown"; the addresses may be an empty list but must be
  // present.
  const auto minimal = decode_ok<KnownHost>(R"({"addresses":[],"last_connect_timestamp":5})");
  EXPECT_TRUE(minimal.host_name.is_default());
  EXPECT_EQ(minimal.service_name, std::nullopt);
  EXPECT_EQ(minimal.name(), "Unknown");
  EXPECT_EQ(minimal.last_connect_timestamp, 5u);

  const auto v6 = decode_ok<KnownHost>(
      R"({"host_name":"pad","addresses":["[fe80::1%3]:44555","10.1.2.3:80"],"service_name":"Pad","last_connect_timestamp":1})");
  // A service name wins over the host name, so "Pad" is shown and not "pad". Writing uses a fixed
  // field order with service_name first, whatever order the input had, and keeps the IPv6 scope
  // "%3".
  EXPECT_EQ(v6.name(), "Pad");
  EXPECT_EQ(encode(v6),
            R"({"service_name":"Pad","host_name":"pad","addresses":["[fe80::1%3]:44555","10.1.2.3:80"],"last_connect_timestamp":1})");

  // An absent host_name is fine, but an explicit null is not. The timestamp must be an integer, so
  // 1.7e9 fails although its value is whole. An IPv6 address needs brackets to set it apart from
  // the port. The array form goes by position (service name, host name, addresses, timestamp) and
  // needs all four elements: three fail, and four read.
  check_cases<KnownHost>({
      {R"({"host_name":null,"addresses":[],"last_connect_timestamp":5})", "invalid type: null, expected a string"},
      {R"({"last_connect_timestamp":5})", "missing field `addresses`"},
      {R"({"addresses":[]})", "missing field `last_connect_timestamp`"},
      {R"({"addresses":[],"last_connect_timestamp":1.7e9})", "invalid type: floating point `1700000000.0`, expected u64"},
      {R"({"addresses":["fe80::1:44555"],"last_connect_timestamp":5})", "invalid socket address syntax"},
      {R"({"addresses":[5],"last_connect_timestamp":5})", "invalid type: integer `5`, expected socket address"},
      {R"([null,"h",[]])", "invalid length 3, expected struct KnownHost with 4 elements"},
      {R"(["s","h",["1.2.3.4:5"],9])", "<read>"},
  });
}

TEST(KnownHostJson, Operations) {
  using connectivity::KnownHost;
  // EXPECT_THROW checks the exception's type but not its text. The inner catch compares the
  // message and then rethrows, because without the rethrow the outer macro would see no exception
  // and fail.
  EXPECT_THROW(
      {
        try {
          KnownHost::make(std::nullopt, "", {});
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "Host name cannot be empty.  Provide a non-empty host name or use `default()`.");
          throw;
        }
      },
      std::invalid_argument);
  auto host = KnownHost::make(std::nullopt, "pad", {});
  // No timestamp is passed in, so make fills in the current time. The bound makes the test depend
  // on a machine clock that is past that value.
  EXPECT_GT(host.last_connect_timestamp, 1700000000u);
  // The update fills in a host name that is still the default and leaves a real one alone: "pad"
  // stays, while the default-constructed host below takes "other".
  host.update_host_name_if_required("other");
  EXPECT_EQ(host.host_name.text, "pad");
  KnownHost unknown;
  unknown.update_host_name_if_required("other");
  EXPECT_EQ(unknown.host_name.text, "other");
  // The default is recognised by exact text without trimming, so a trailing space makes this an
  // ordinary name.
  EXPECT_FALSE(connectivity::HostName{"Unknown "}.is_default());

  // The conversion accepts an enum declared inside this test, so it is generic in its argument
  // type and not tied to one adapter enum.
  enum class AdapterType { Unknown, WiFi, P2PWiFi, Ethernet, USB, Thunderbolt, P2PUSB };
  EXPECT_EQ(connectivity::data_link_type_from(AdapterType::P2PUSB), connectivity::DataLinkType::P2PUSB);
  EXPECT_EQ(connectivity::data_link_type_from(AdapterType::Unknown), connectivity::DataLinkType::Unknown);
  EXPECT_EQ(connectivity::name(connectivity::ResolvedDataLinkType::EthernetAndWiFi), "EthernetAndWiFi");
}

TEST(IdentityJson, ReadingAndWriting) {
  using app_info::Identity;
  const Identity id{"TessaronDrennor", "4.2", "1234", "MacOS", 1021};
  EXPECT_EQ(encode(std::optional<Identity>(id)),
            R"({"app_identity":"TessaronDrennor","version":"4.2","build":"1234","platform":"MacOS","network_protocol_version":1021})");
  EXPECT_EQ(encode(std::optional<Identity>{}), "null");
  // A JSON null stands for a missing identity as a whole. Inside an identity null is an error, as
  // the version case below shows.
  EXPECT_EQ(decode_ok<std::optional<Identity>>("null"), std::nullopt);
  // The second case lacks both app_identity and build, and the message names the first in field
  // order. 65535 is the largest u16 and reads, even with the unknown field "x" beside it, while
  // 65536 fails. A quoted number is not converted.
  check_cases<std::optional<Identity>>({
      {R"({"app_identity":"a","version":"1","build":"2","network_protocol_version":1})", "missing field `platform`"},
      {R"({"version":"1","platform":"p","network_protocol_version":1})", "missing field `app_identity`"},
      {R"({"app_identity":"a","version":null,"build":"2","platform":"p","network_protocol_version":1})",
       "invalid type: null, expected a string"},
      {R"({"app_identity":"a","version":"1","build":"2","platform":"p","network_protocol_version":65535,"x":1})", "<read>"},
      {R"({"app_identity":"a","version":"1","build":"2","platform":"p","network_protocol_version":65536})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"app_identity":"a","version":"1","build":"2","platform":"p","network_protocol_version":"1021"})",
       "invalid type: string \"1021\", expected u16"},
      {R"(["a","1","2","p"])", "invalid length 4, expected struct Identity with 5 elements"},
  });
}

TEST(ScreenJson, ReadingAndWriting) {
  using screen::AllScreens;
  using screen::ServerScreen;
  const AllScreens two{{{1, "Main", {0, 0, 1512, 982}, 1, false}, {69733248, "Vexa", {1512, 0, 2732, 2048}, 2147483647, true}}};
  // The list is written as a bare array with no wrapping object, and frame values get a decimal
  // part even when whole: 1512 becomes 1512.0.
  const std::string text =
      R"([{"display_id":1,"localized_name":"Main","frame":{"x":0.0,"y":0.0,"width":1512.0,"height":982.0},"vendor":1,"is_mirrored":false},)"
      R"({"display_id":69733248,"localized_name":"Vexa","frame":{"x":1512.0,"y":0.0,"width":2732.0,"height":2048.0},"vendor":2147483647,"is_mirrored":true}])";
  EXPECT_EQ(encode(two), text);
  EXPECT_EQ(decode_ok<AllScreens>(text), two);
  EXPECT_EQ(encode(AllScreens{}), "[]");
  // A frame may also be read as an array in the order x, y, width, height, and an unknown field
  // such as color_space is skipped.
  EXPECT_EQ(decode_ok<AllScreens>(
                R"([{"display_id":1,"localized_name":"M","frame":[0,0,1,1],"vendor":0,"is_mirrored":false,"color_space":"p3"}])")
                .screens.size(),
            1u);
  // 4294967296 is one more than a u32 holds. A 0 is not taken as false, and an object with a
  // "screens" field is refused because the list itself is the value.
  check_cases<AllScreens>({
      {R"([{"display_id":1,"localized_name":"M","frame":[0,0,1,1],"is_mirrored":false}])", "missing field `vendor`"},
      {R"({"screens":[]})", "invalid type: map, expected a sequence"},
      {R"([{"display_id":1,"localized_name":"M","frame":[0,0,1,1],"vendor":4294967296,"is_mirrored":false}])",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([{"display_id":1,"localized_name":"M","frame":[0,0,1,1],"vendor":0,"is_mirrored":0}])",
       "invalid type: integer `0`, expected a boolean"},
      {R"([[1,"M",[0,0,1,1],0]])", "invalid length 4, expected struct ServerScreen with 5 elements"},
  });
  // With two screens the last valid index is 1. An index equal to the size gives a null pointer,
  // as does a negative one, so callers must test the result before using it.
  EXPECT_EQ(two.at_index(1)->display_id, 69733248u);
  EXPECT_EQ(two.at_index(2), nullptr);
  EXPECT_EQ(two.at_index(-1), nullptr);
}

TEST(RegionAndNewsJson, ReadingAndWriting) {
  using orivane::ScreenIdentifier;
  // Null, here after leading white space, reads as the default identifier. Otherwise the
  // identifier is text: "2" in quotes reads, while the bare number 2 is refused below.
  EXPECT_EQ(decode_ok<ScreenIdentifier>(" null"), ScreenIdentifier{});
  EXPECT_EQ(decode_ok<ScreenIdentifier>("\"2\""), ScreenIdentifier{"2"});
  EXPECT_EQ(encode(ScreenIdentifier{"69733248"}), "\"69733248\"");
  check_cases<ScreenIdentifier>({{"2", "invalid type: integer `2`, expected a string"}});

  using accessories_warehouse::NewItemsInfo;
  // The timestamp and the URL of the new items may be absent, but default_url is required, as the
  // next case shows.
  const auto only_default = decode_ok<NewItemsInfo>(R"({"default_url":"x"})");
  EXPECT_EQ(only_default, (NewItemsInfo{std::nullopt, std::nullopt, "x"}));
  check_cases<NewItemsInfo>({{R"({"new_items_url":null})", "missing field `default_url`"}});
  const accessories_warehouse::UtcDateTime whole{std::chrono::seconds(1714566896)};
  // Whole seconds are written without a fraction. Adding 250 ms below gives ".250", and a missing
  // URL is written as null, not left out.
  EXPECT_EQ(encode(NewItemsInfo{whole, "n", "d"}),
            R"({"new_items_timestamp":"2024-05-01T12:34:56Z","new_items_url":"n","default_url":"d"})");
  EXPECT_EQ(encode(NewItemsInfo{whole + std::chrono::milliseconds(250), std::nullopt, "d"}),
            R"({"new_items_timestamp":"2024-05-01T12:34:56.250Z","new_items_url":null,"default_url":"d"})");
  // An offset is converted to UTC on reading: 14:34:56 at +02:00 is 12:34:56Z, the same instant as
  // the value above.
  EXPECT_EQ(decode_ok<NewItemsInfo>(R"({"new_items_timestamp":"2024-05-01T14:34:56+02:00","default_url":"d"})")
                .new_items_timestamp,
            whole);
}

TEST(KeyboardJson, ReadingAndWriting) {
  using keyboard::KeyboardLayout;
  using keyboard::KeyboardMap;
  EXPECT_EQ(decode_ok<KeyboardMap>(R"({"normalMapping":{},"shiftMapping":{}})"), KeyboardMap::empty());
  EXPECT_EQ(encode(KeyboardMap::empty()), R"({"normalMapping":{},"shiftMapping":{}})");
  // When a key occurs twice the last value wins, so "4" maps to "b", and the unknown field "x" is
  // ignored.
  const auto twice = decode_ok<KeyboardMap>(R"({"normalMapping":{"4":"a","4":"b"},"shiftMapping":{},"x":1})");
  EXPECT_EQ(twice.normal_mapping.at("4"), "b");
  // Both maps must be present even when empty. The array form gives them by position, the normal
  // map first.
  check_cases<KeyboardMap>({{R"({"normalMapping":{}})", "missing field `shiftMapping`"},
                            {R"({"normalMapping":{"4":4},"shiftMapping":{}})", "invalid type: integer `4`, expected a string"},
                            {R"([{},{}])", "<read>"}});
  // Layout codes are not consecutive, and Unknown has a code of its own. A stored 0 is therefore
  // an error, not an unknown layout.
  EXPECT_EQ(decode_ok<KeyboardLayout>("1230196512"), KeyboardLayout::Iso);
  EXPECT_EQ(decode_ok<KeyboardLayout>("1095652169"), KeyboardLayout::Ansi);
  EXPECT_EQ(encode(KeyboardLayout::Unknown), "1061109567");
  check_cases<KeyboardLayout>(
      {{"0", "invalid value: integer `0`, expected one of: 1095652169, 1230196512, 1246319392, 1061109567"},
       {"\"ANSI\"", "invalid type: string \"ANSI\", expected u32"}});
}

TEST(PeerJson, ReadingAndWriting) {
  using tessa_peer_identity::PeerId;
  using tessa_peer_identity::PeerInfo;
  const std::string lower = "\"67e55044-10b1-426f-9247-bb680e5fe0c8\"";
  // Four spellings of one id are accepted: upper case, no hyphens, in braces, and with the
  // "urn:uuid:" prefix. They are all written back in lower case with hyphens, so compare ids after
  // decoding and not as raw text.
  for (std::string text : {std::string("\"67E55044-10B1-426F-9247-BB680E5FE0C8\""), std::string("\"67e5504410b1426f9247bb680e5fe0c8\""),
                           std::string("\"{67e55044-10b1-426f-9247-bb680e5fe0c8}\""),
                           std::string("\"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8\"")}) {
    EXPECT_EQ(encode(decode_ok<PeerId>(text)), lower) << text;
  }
  // The length is checked against the accepted spellings: 32 for bare digits, 36 with hyphens, 38
  // with braces and 45 with the prefix. "nope" has 4 characters.
  check_cases<PeerId>({{"\"nope\"", "Error parsing PeerId: invalid length 4, expected 32, 36, 38 or 45 characters"},
                       {"5", "invalid type: integer `5`, expected a UUID string"}});

  const std::string info =
      R"({"peer_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"iPad","hash":"h","last_seen":1700000000})";
  // The text must come back unchanged, so the input has to keep the writer's field order and the
  // lower-case id.
  EXPECT_EQ(encode(decode_ok<PeerInfo>(info)), info);
  check_cases<PeerInfo>({
      {R"({"peer_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"iPad","last_seen":1})", "missing field `hash`"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","iPad","h"])", "invalid length 3, expected struct PeerInfo with 4 elements"},
  });
}

TEST(SocketAddrText, RoundTrips) {
  // These must print exactly as they were read. They cover both ends of the port range, 0 and
  // 65535, and an IPv6 address with a numeric scope.
  for (std::string text : {"10.0.0.2:44555", "0.0.0.0:0", "[::1]:80", "[fe80::1%3]:44555", "[2001:db8::1]:65535"}) {
    auto a = connectivity::SocketAddr::parse(text);
    ASSERT_TRUE(a.has_value()) << text;
    EXPECT_EQ(a->to_string(), text);
  }
  // Rejected in turn: no port, an empty port, a port one above 65535, IPv6 without brackets, no
  // colon after the bracket, a host name in place of an address, a scope that is not a number, and
  // a port with a leading zero. The last would not survive the round trip above, since 080 and 80
  // are the same number.
  for (std::string text : {"10.0.0.2", "10.0.0.2:", "10.0.0.2:65536", "::1:80", "[::1]80", "host:80", "[::1%x]:80",
                           "1.2.3.4:080"}) {
    EXPECT_FALSE(connectivity::SocketAddr::parse(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace sorvik_runtime::store
