// The recent-application values and their node: JSON forms, rejections, and that the tablet's
// launch request is only stored.
#include <gtest/gtest.h>

#include "json_test_support.h"
#include "node_test_support.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/recent_apps.h"

namespace sorvik_runtime::store {
namespace {

using testing::decode_failure;
using testing::decode_ok;
using testing::encode;
using workspace::recent_apps::LaunchAppRequest;
using workspace::recent_apps::RecentApp;
using workspace::recent_apps::RecentAppRepository;
using workspace::recent_apps::RecentAppSystem;
using workspace::recent_apps::WindowsInfo;

// Empty optional fields are written as null and not left out, so an object has the same fields in
// the same order whatever it holds.
TEST(RecentAppValues, WrittenForms) {
  EXPECT_EQ(encode(RecentApp{}),
            R"({"localizedName":null,"path":null,"pid":0,"bundleVersion":null,"bundleIdentifier":null,"windowsInfo":null})");
  EXPECT_EQ(encode(LaunchAppRequest{}), R"({"path":null,"requestIdentifier":0,"windowsInfo":null})");
  // The repository adds no object of its own around its list, so an empty one is a bare array.
  EXPECT_EQ(encode(RecentAppRepository{}), "[]");
  // A WindowsInfo is an object with one key, the variant's name, whose value holds that variant's
  // fields. The handle is signed, so -1 must survive as it is.
  EXPECT_EQ(encode(WindowsInfo{WindowsInfo::Window{"A", -1}}), R"({"Window":{"title":"A","handle":-1}})");
  EXPECT_EQ(encode(WindowsInfo{WindowsInfo::PackagedAppShortcut{"x!y"}}), R"({"PackagedAppShortcut":{"aumid":"x!y"}})");
  // The C++ literal holds a single backslash; the raw string on the right shows the two characters
  // JSON needs for it.
  EXPECT_EQ(encode(WindowsInfo{WindowsInfo::FileShortcut{"C:\\a.lnk"}}), R"({"FileShortcut":{"link":"C:\\a.lnk"}})");
  EXPECT_EQ(encode(WindowsInfo{WindowsInfo::Unknown{"7"}}), R"({"Unknown":{"id":"7"}})");
}

TEST(RecentAppValues, RoundTripsByteForByte) {
  // The texts carry the edges of the number types, the lowest 64-bit handle and the highest u32
  // identifier, along with escaped quotes and backslashes. Their fields stand in written order,
  // since the comparison is by bytes.
  const std::string texts[] = {
      R"({"localizedName":"Krita","path":"/Applications/krita.app","pid":4242,"bundleVersion":"5.2","bundleIdentifier":"org.krita","windowsInfo":null})",
      R"({"localizedName":null,"path":"C:\\k.exe","pid":1,"bundleVersion":null,"bundleIdentifier":null,"windowsInfo":{"Window":{"title":"W \"1\"","handle":-9223372036854775808}}})",
      R"({"path":"/Applications/krita.app","requestIdentifier":4294967295,"windowsInfo":{"FileShortcut":{"link":"l"}}})",
  };
  // The first two texts are RecentApp objects; the third is a LaunchAppRequest and needs its own
  // decoder, hence the bound of 2.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(encode(decode_ok<RecentApp>(texts[i])), texts[i]);
  EXPECT_EQ(encode(decode_ok<LaunchAppRequest>(texts[2])), texts[2]);

  // A list keeps its order and its duplicates.
  const std::string list = "[" + texts[0] + "," + texts[1] + "," + texts[0] + "]";
  // The first text appears at both ends of the list, so dropping equal entries would leave two
  // instead of three.
  const auto repo = decode_ok<RecentAppRepository>(list);
  ASSERT_EQ(repo.apps.size(), 3u);
  EXPECT_EQ(encode(repo), list);
}

TEST(RecentAppValues, LenientReading) {
  // Only pid is required in an object; missing optional fields read as empty.
  EXPECT_EQ(decode_ok<RecentApp>(R"({"pid":3})"), (RecentApp{.pid = 3}));
  // Unknown keys are skipped and not written back.
  EXPECT_EQ(encode(decode_ok<RecentApp>(R"({"extra":[1,{"a":null}],"pid":3})")),
            R"({"localizedName":null,"path":null,"pid":3,"bundleVersion":null,"bundleIdentifier":null,"windowsInfo":null})");
  // An array is read by position, in the order the fields are written: "n" is the localized name,
  // 2 the pid and "id" the bundle identifier.
  EXPECT_EQ(decode_ok<RecentApp>(R"(["n",null,2,null,"id",null])"),
            (RecentApp{.localized_name = "n", .pid = 2, .bundle_identifier = "id"}));
  EXPECT_EQ(decode_ok<LaunchAppRequest>(R"({"requestIdentifier":5})"), (LaunchAppRequest{.request_identifier = 5}));
  // The fields inside a variant may be given by position as well.
  EXPECT_EQ(decode_ok<WindowsInfo>(R"({"Window":["t",5]})"), (WindowsInfo{WindowsInfo::Window{"t", 5}}));
  EXPECT_EQ(decode_ok<WindowsInfo>(R"( { "Unknown" : { "id" : "q" } } )"), (WindowsInfo{WindowsInfo::Unknown{"q"}}));
}

TEST(RecentAppValues, Rejections) {
  // A rejected text with its exact message; the message is compared in full, so a change of
  // wording fails these tests.
  struct Case {
    std::string text;
    std::string failure;
  };
  // 4294967296 is one more than a u32 can hold. An array must have all six elements, even where
  // the missing ones are optional, while an object may leave those out.
  const Case apps[] = {
      {R"({"path":"/a"})", "missing field `pid`"},
      {R"({"pid":1,"pid":2})", "duplicate field `pid`"},
      {R"({"pid":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"pid":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"pid":1,"path":5})", "invalid type: integer `5`, expected a string"},
      {R"(["n",null,2])", "invalid length 3, expected struct RecentApp with 6 elements"},
      {R"("app")", "invalid type: string \"app\", expected struct RecentApp"},
      {R"({"pid":1,"windowsInfo":"Window"})", "invalid type: unit variant, expected struct variant"},
  };
  for (const auto& c : apps) EXPECT_EQ(decode_failure<RecentApp>(c.text), c.failure) << c.text;

  // A repeated field is refused even when both values agree, and 1.0 is refused although it is a
  // whole number. An empty array counts as a sequence of length 0, not as an object without
  // fields.
  const Case requests[] = {
      {R"({"path":"/a"})", "missing field `requestIdentifier`"},
      {R"({"requestIdentifier":1,"requestIdentifier":1})", "duplicate field `requestIdentifier`"},
      {R"({"requestIdentifier":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {"[]", "invalid length 0, expected struct LaunchAppRequest with 3 elements"},
  };
  for (const auto& c : requests) EXPECT_EQ(decode_failure<LaunchAppRequest>(c.text), c.failure) << c.text;

  // A bare string is taken as the name of a variant without fields, and no variant here is of that
  // form. An object must have exactly one key, so both the empty object and a second variant fail.
  const Case infos[] = {
      {R"("Window")", "invalid type: unit variant, expected struct variant"},
      {R"({"Door":{"id":"1"}})",
       "unknown variant `Door`, expected one of `Window`, `PackagedAppShortcut`, `FileShortcut`, `Unknown`"},
      {R"({"Window":{"title":"A","handle":1},"Unknown":{"id":"1"}})", "expected value"},
      {R"({"Window":{"title":"A"}})", "missing field `handle`"},
      {R"({"Window":["A"]})", "invalid length 1, expected struct variant WindowsInfo::Window with 2 elements"},
      {R"({"Unknown":"1"})", "invalid type: string \"1\", expected struct variant WindowsInfo::Unknown"},
      {"7", "expected value"},
      {"{}", "expected value"},
  };
  for (const auto& c : infos) EXPECT_EQ(decode_failure<WindowsInfo>(c.text), c.failure) << c.text;

  EXPECT_EQ(decode_failure<RecentAppRepository>("{}"), "invalid type: map, expected tuple struct RecentAppRepository");
  // One bad element fails the whole list; the valid entry before it is not returned.
  EXPECT_EQ(decode_failure<RecentAppRepository>(R"([{"pid":1},{}])"), "missing field `pid`");
}

TEST(RecentAppNode, DefaultsStorageAndSyncedKeys) {
  const auto n = RecentAppSystem::new_uninit(testing::memory_store(), "workspace.recent_apps");
  EXPECT_EQ(n.get_raw_default("recent_app_repository").value(), "[]");
  EXPECT_EQ(n.get_raw_default("launch_app_request").value(), R"({"path":null,"requestIdentifier":0,"windowsInfo":null})");
  EXPECT_EQ(n.get_storage("launch_app_request").value(), node::StorageKind::Temporary);
  EXPECT_EQ(n.get_storage("recent_app_repository").value(), node::StorageKind::Temporary);
  // Keypaths end at the stored value: the fields inside its JSON cannot be addressed on their own.
  EXPECT_TRUE(n.get_raw_default("launch_app_request.path").error().is_invalid_keypath());
  EXPECT_FALSE(n.get_type("recent_app_repository.x").has_value());
  // Lookups take names relative to the node, but the synced lists give full keypaths with the
  // prefix. Each side has one key of its own, and Either returns both in the node's key order.
  EXPECT_EQ(n.synced_keys(node::Origin::Client), std::vector<std::string>{"workspace.recent_apps.launch_app_request"});
  EXPECT_EQ(n.synced_keys(node::Origin::Server), std::vector<std::string>{"workspace.recent_apps.recent_app_repository"});
  EXPECT_EQ(n.synced_keys(node::Origin::Either),
            (std::vector<std::string>{"workspace.recent_apps.recent_app_repository", "workspace.recent_apps.launch_app_request"}));
}

TEST(RecentAppNode, ResetIgnoresTheForceFlagAndWritesNoDefaultRecords) {
  // A new store for each flag keeps the first pass from influencing the second.
  for (std::uint8_t force : {0, 1}) {
    auto store = testing::memory_store();
    auto n = RecentAppSystem::new_uninit(store.share(), "workspace.recent_apps");
    // Both keys get values other than their defaults first, so the checks below prove that the
    // reset did something.
    n.set_launch_app_request(LaunchAppRequest{"/Applications/x.app", 9, std::nullopt});
    n.set_recent_app_repository(RecentAppRepository{{RecentApp{.pid = 1}}});
    n.reset(force);
    EXPECT_EQ(n.launch_app_request(), LaunchAppRequest{});
    EXPECT_EQ(n.recent_app_repository(), RecentAppRepository{});
    // Both keys are temporary, so the persistent side stays empty, with no default records either.
    EXPECT_EQ(testing::dump(store, node::StorageKind::Persistent), "{}");
  }
}

// The request comes from the tablet: whatever it names, writing it stores the data and nothing
// more (the node has no operation that acts on it).
TEST(RecentAppNode, LaunchRequestFromThePeerIsOnlyStored) {
  auto store = testing::memory_store();
  auto n = RecentAppSystem::new_uninit(store.share(), "workspace.recent_apps");
  n.reset(0);
  const std::string from_peer = R"({"path":"/bin/sh -c 'touch /tmp/x'","requestIdentifier":7,"windowsInfo":null})";
  ASSERT_TRUE(n.check_value("launch_app_request", from_peer).has_value());
  // The text is put into the store directly, as received, after check_value has accepted it.
  testing::set_raw(store, "workspace.recent_apps.launch_app_request", from_peer, node::StorageKind::Temporary);
  EXPECT_EQ(n.launch_app_request().path, "/bin/sh -c 'touch /tmp/x'");
  // Reading the value through the getter has not rewritten the stored text.
  EXPECT_EQ(testing::raw(store, "workspace.recent_apps.launch_app_request", node::StorageKind::Temporary), from_peer);
  // The identifier is required, so a request with a path alone fails as a decoding error and not
  // as a bad keypath.
  EXPECT_TRUE(n.check_value("launch_app_request", R"({"path":"/a"})").error().is_deserialization());
}

}  // namespace
}  // namespace sorvik_runtime::store
