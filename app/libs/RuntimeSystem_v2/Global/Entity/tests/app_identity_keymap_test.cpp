/*
 * Checks how app records, window details, launch requests, the app identity and keymaps are read
 * from JSON, copied, described and written back. Most tests feed JSON text in and compare the
 * written text exactly, so member order, defaults and number widths are all pinned. The window
 * tests also inspect the captured log, and the keymap test installs an environment because the
 * TRKeyboard lookups work through it.
 */
#include <gtest/gtest.h>

#include "app/libs/RuntimeSystem_v2/Global/Entity/tests/entity_fixture.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_app_info_identity.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_app.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_keymap.h"

namespace app::runtime_system {
namespace {

using testing::json;
using testing::text;

class AppIdentityKeymapTest : public testing::EntityTest {};

// Compared with logged text, so the double space and the backquotes are part of the expectation.
constexpr const char* kUndefinedLine =
    "Unable to create a coreJSONObject because the windowsInfoType is undefined.  Ensure it is properly assigned in "
    "`initWithCoreJSONObject`";

TEST_F(AppIdentityKeymapTest, AppIDIsTheBundleIdentifierElseThePathsLastComponent) {
  struct Case {
    const char* in;
    const char* appID;
  };
  // Presence decides, not content: in the second row an empty bundle identifier still wins over
  // the path. Null counts as missing, a slash at the end of the path is ignored, and the generic
  // identifier appears when neither member has a value.
  const Case cases[] = {
      {R"({"bundleIdentifier":"org.krita","path":"/Applications/krita.app"})", "org.krita"},
      {R"({"bundleIdentifier":"","path":"/Applications/krita.app"})", ""},
      {R"({"path":"/Applications/Editor.app"})", "Editor.app"},
      {R"({"path":"/Applications/Editor.app/"})", "Editor.app"},
      {R"({"path":"Editor.app"})", "Editor.app"},
      {R"({"bundleIdentifier":null,"path":null})", "TRRuntimeApp-GenericIdentifier"},
      {R"({})", "TRRuntimeApp-GenericIdentifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(TRRuntimeApp(json(c.in)).appID(), c.appID) << c.in;
}

TEST_F(AppIdentityKeymapTest, AppsInAListReadNullNameAsEmptyAndWriteEveryMember) {
  // The element 7 is no object and is dropped, which leaves two apps. The pid of -1 is kept as an
  // unsigned 32-bit number and is written as 4294967295.
  const TRRecentAppRepository apps(json(
      R"j([{"localizedName":null,"path":null,"pid":12,"bundleVersion":"1.2","windowsInfo":null},{"pid":-1},7])j"));
  ASSERT_EQ(apps.count(), 2u);
  // Null and missing differ for the name: null reads as empty text, a missing name as none. A null
  // path reads as none. All of them are written as empty text.
  EXPECT_EQ(apps.apps()[0]->localizedName, "");
  EXPECT_FALSE(apps.apps()[0]->path.has_value());
  EXPECT_FALSE(apps.apps()[1]->localizedName.has_value());
  EXPECT_EQ(text(apps.coreJSONObject()),
            R"j([{"bundleIdentifier":"","bundleVersion":"1.2","localizedName":"","path":"","pid":12,"windowsInfo":null},)j"
            R"j({"bundleIdentifier":"","bundleVersion":"","localizedName":"","path":"","pid":4294967295,"windowsInfo":null}])j");
}

TEST_F(AppIdentityKeymapTest, WindowsInfoTakesTheFirstTagWithAValue) {
  struct Case {
    const char* in;
    TRWindowsInfoType type;
    const char* out;  // none: no value
    const char* description;
  };
  // A null Window is passed over for FileShortcut, and Unknown yields to PackagedAppShortcut
  // although it comes first in the text. An empty object still counts as a value, so the fourth
  // row is a VisualItem whose missing id is written as empty text. The last row shows that the
  // largest signed 64-bit handle survives unrounded.
  const Case cases[] = {
      {R"({"Window":{"title":"Doc","handle":-5}})", TRWindowsInfoType::Window, R"({"Window":{"handle":-5,"title":"Doc"}})",
       "Window: Doc -5"},
      {R"({"Window":null,"FileShortcut":{"link":"C:\\a.lnk"}})", TRWindowsInfoType::FileShortcut,
       R"({"FileShortcut":{"link":"C:\\a.lnk"}})", "FileShortcut: C:\\a.lnk"},
      {R"({"Unknown":{"id":"x"},"PackagedAppShortcut":{"aumid":"App!Main"}})", TRWindowsInfoType::PackagedAppShortcut,
       R"({"PackagedAppShortcut":{"aumid":"App!Main"}})", "PackagedAppShortcut: App!Main"},
      {R"({"Unknown":{}})", TRWindowsInfoType::VisualItem, R"({"Unknown":{"id":""}})", "VisualItem: (null)"},
      {R"({"Window":{"handle":9223372036854775807}})", TRWindowsInfoType::Window,
       R"({"Window":{"handle":9223372036854775807,"title":""}})", "Window: (null) 9223372036854775807"},
  };
  for (const auto& c : cases) {
    const TRRuntimeAppWindowsInfo info(json(c.in));
    EXPECT_EQ(info.windowsInfoType, c.type) << c.in;
    EXPECT_EQ(text(info.coreJSONObject()), c.out) << c.in;
    // Describing the copy rather than the original also proves that copying carries the type and
    // its fields over.
    EXPECT_EQ(info.copy()->description(), c.description) << c.in;
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AppIdentityKeymapTest, AnEmptyWindowsInfoLogsOnReadingAndWritesNoValue) {
  const TRRuntimeAppWindowsInfo info(json("{}"));
  EXPECT_EQ(info.windowsInfoType, TRWindowsInfoType::Undefined);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"Unexpected windowsInfo with no assignable windowsInfoType enum variant: {}"});
  // Drops the line logged while reading, so that what follows sees only what writing logs.
  log.clear();
  EXPECT_FALSE(info.jsonObject().has_value());
  EXPECT_EQ(log.count(kUndefinedLine), 1u);
  EXPECT_EQ(info.description(), "TypeUndefined");
  // Its parent writes null in its place.
  TRRuntimeApp app;
  app.windowsInfo = std::make_shared<TRRuntimeAppWindowsInfo>();
  EXPECT_TRUE(app.coreJSONObject().as_object()->at("windowsInfo").is_null());
}

TEST_F(AppIdentityKeymapTest, LaunchRequestsDefaultToIdentifierZeroAndCopyTheirWindowsInfo) {
  const TRRuntimeLaunchApp empty(json("{}"));
  // A missing identifier and an explicit 0 cannot be told apart after reading.
  EXPECT_EQ(empty.requestID, 0);
  EXPECT_EQ(text(empty.coreJSONObject()), R"({"path":"","requestIdentifier":0,"windowsInfo":null})");

  const TRRuntimeLaunchApp request(json(R"({"path":"/Applications/A.app","requestIdentifier":-3,"windowsInfo":{"Unknown":{"id":"i"}}})"));
  EXPECT_EQ(text(request.coreJSONObject()),
            R"({"path":"/Applications/A.app","requestIdentifier":-3,"windowsInfo":{"Unknown":{"id":"i"}}})");
  const auto copy = request.copy();
  // Compares pointers: the copy must own a separate windows info, while the next line requires the
  // same content.
  EXPECT_NE(copy->windowsInfo, request.windowsInfo);
  EXPECT_EQ(text(copy->coreJSONObject()), text(request.coreJSONObject()));
  // The path is text and passes; the empty request's windowsInfo is JSON null and fails, as does a
  // null pointer.
  EXPECT_TRUE(TRRuntimeLaunchApp::isValid(&request.coreJSONObject().as_object()->at("path")));
  EXPECT_FALSE(TRRuntimeLaunchApp::isValid(&empty.coreJSONObject().as_object()->at("windowsInfo")));
  EXPECT_FALSE(TRRuntimeLaunchApp::isValid(nullptr));
}

TEST_F(AppIdentityKeymapTest, IdentityKeepsTheLowSixteenBitsOfItsProtocolVersion) {
  // 65535 is the largest version that is kept as it is; 70000 wraps to 70000 - 65536 = 4464.
  const std::pair<const char*, std::uint16_t> cases[] = {
      {R"({"network_protocol_version":1021})", 1021},
      {R"({"network_protocol_version":70000})", 4464},
      {R"({"network_protocol_version":65535})", 65535},
      {R"({})", 0},
  };
  for (const auto& [in, version] : cases) EXPECT_EQ(TRAppInfoIdentity(json(in)).networkProtocolVersion, version) << in;

  const TRAppInfoIdentity identity(json(R"({"app_identity":"VexaDisplay","version":"2.1","network_protocol_version":1021})"));
  EXPECT_EQ(text(identity.coreJSONObject()),
            R"({"app_identity":"VexaDisplay","build":"","network_protocol_version":1021,"platform":"","version":"2.1"})");
  // The absent build and platform were written as empty text above but are described as (null), so
  // the entity and its copy still hold none for them.
  EXPECT_EQ(identity.copy()->description(),
            "App identity: `VexaDisplay`, v2.1 (build (null)), platform: (null), network protocol version: 1021");
}

TEST_F(AppIdentityKeymapTest, KeymapLooksUpByDecimalCodeAndByTextIgnoringCase) {
  const TRRuntimeKeymap keymap(json(R"({"normalMapping":{"4":"a","24":"a","46":"=","50":"\u00e9","7":3}})"));
  EXPECT_EQ(keymap.normalKeyForKeyCode(4), "a");
  EXPECT_EQ(keymap.normalKeyForKeyCode(5), std::nullopt);
  EXPECT_EQ(keymap.normalKeyForKeyCode(7), std::nullopt);  // a member that is no text is left out
  EXPECT_EQ(keymap.shiftKeyForKeyCode(4), std::nullopt);
  EXPECT_FALSE(keymap.shiftMapping().has_value());
  // Codes are written as text keys and sort as text, which puts "24" before "4". The entry for 7
  // was dropped on reading and does not come back, and the absent shift mapping is written as an
  // empty object.
  EXPECT_EQ(text(keymap.coreJSONObject()), R"({"normalMapping":{"24":"a","4":"a","46":"=","50":"é"},"shiftMapping":{}})");
  EXPECT_EQ(TRRuntimeKeymap(keymap.coreJSONObject()).normalMapping(), keymap.normalMapping());

  setEnvironment(kTRWorkspacePlatformMac, std::make_shared<const TRRuntimeKeymap>(keymap.coreJSONObject()));
  const std::pair<std::string_view, std::uint16_t> cases[] = {
      {"A", 4},        // two keys give "a": the lowest code wins
      {"a", 4},  {"=", 46}, {"\u00c9", 50}, {"q", kTRNoKeyCode}, {"", kTRNoKeyCode},
  };
  for (const auto& [display, code] : cases) EXPECT_EQ(TRKeyboard::keyCodeForDisplayString(display), code) << display;
  EXPECT_EQ(TRKeyboard::displayStringForKeyCode(46), "=");
  EXPECT_EQ(TRKeyboard::displayStringForKeyCode(47), std::nullopt);

  // Without a keymap in the environment, both directions must answer "none" rather than fail.
  setEnvironment(kTRWorkspacePlatformMac, nullptr);
  EXPECT_EQ(TRKeyboard::keyCodeForDisplayString("a"), kTRNoKeyCode);
  EXPECT_EQ(TRKeyboard::displayStringForKeyCode(4), std::nullopt);
}

}  // namespace
}  // namespace app::runtime_system
