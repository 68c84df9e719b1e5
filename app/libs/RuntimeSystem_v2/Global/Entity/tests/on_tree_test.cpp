// Every entity through a real in-memory state tree, and every shipped resource that holds one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/libs/RuntimeSystem_v2/Global/Entity/tests/entity_fixture.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_app_info_identity.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_app.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_app_profile.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_keymap.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_pressure_curve.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_screen.h"
#include "framework/Runtime/qx_core_state_sync.h"
#include "platform/dispatch/manual_main_queue.h"
#include "sorvik/state_store.h"

namespace app::runtime_system {
namespace {

using framework::runtime::QXCoreStateSync;
using testing::json;
using testing::text;
using testing::Value;

// A missing file does not throw: the stream yields no bytes, and the emptiness check then reports
// the file by name.
Value resource(const std::string& name) {
  std::ifstream in(std::filesystem::path(SORVIK_TEST_RESOURCES) / name);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_FALSE(bytes.str().empty()) << name;
  return json(bytes.str());
}

std::vector<std::string> profileResources() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(SORVIK_TEST_RESOURCES)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("TRAppProfile.") && name.ends_with(".json")) names.push_back(name);
  }
  // Directory iteration has no fixed order, so sorting keeps the sequence of checks and failures
  // the same on every machine.
  std::sort(names.begin(), names.end());
  return names;
}

// A preset file wraps its profile with the application's identifier; a default file is the profile.
const Value& profileOf(const Value& file) {
  // The top level of the file must be an object. The result refers into `file`, so a caller
  // passing a temporary has to use it within the same full expression, as the entity constructors
  // below do.
  const auto* members = file.as_object();
  const auto found = members->find("profile");
  return found != members->end() ? found->second : file;
}

// Adds a state store held in memory and a hand-driven main queue to the entity setting. Each test
// gets a fresh store, so nothing stored by one test is seen by another.
class OnTreeTest : public testing::EntityTest {
 protected:
  void SetUp() override {
    sorvik_runtime_handle* handle = nullptr;
    // If the store cannot be made, this ends SetUp and GoogleTest skips the test body, so no test
    // runs with a null core. TearDown still runs, and resetting a null core does nothing.
    ASSERT_EQ(sorvik_global_state_new_in_memory(&handle).code, SorvikResultSuccess);
    core = QXCoreStateSync::initWithState(handle, {queue, log.sink(), {}});
  }
  void TearDown() override {
    // The core is let go first and the queue drained after it, so work posted up to and including
    // that release still runs before the fixture goes.
    core.reset();
    queue->drain();
  }

  // Stored, accepted and read back as the same JSON.
  template <typename T>
  void expectRoundTrip(const T& entity, const char* keypath) {
    // The assertions here leave only this helper. The calling test goes on with its next entity,
    // so one run can report several rejected key paths.
    platform::foundation::QXError error;
    ASSERT_TRUE(core->setObject(entity, keypath, &error)) << keypath << ": " << error.description;
    const auto read = core->objectForKeyPath<T>(keypath, &error);
    ASSERT_NE(read, nullptr) << keypath << ": " << error.description;
    // The comparison is with what the entity itself writes, not with the JSON it was built from. A
    // screen read without "is_mirrored" writes false both times and so still matches.
    EXPECT_EQ(text(read->coreJSONObject()), text(entity.coreJSONObject())) << keypath;
  }

  // Declared before core, so it exists when SetUp passes it on and is destroyed later than the
  // core that uses it.
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<QXCoreStateSync> core;
};

// Stores each kind of entity at its own key path, then reads it back. The values include edges
// such as a negative fractional origin and a vendor of 2147483647, so a change of sign, fraction
// or width would show in the text.
TEST_F(OnTreeTest, EveryEntityIsAcceptedAtItsKeyAndReadsBackEqual) {
  expectRoundTrip(TRScreensRepository(json(
                      R"([{"display_id":69733378,"localized_name":"Built-in","frame":{"x":0,"y":0,"width":1512,"height":982},"vendor":1552},)"
                      R"({"display_id":5,"localized_name":"Tessaron Display","frame":{"x":1512,"y":-0.5,"width":1366,"height":1024},"vendor":2147483647,"is_mirrored":true}])")),
                  "screen.all_screens");
  const TRScreensRepository screens(json(R"([{"display_id":5,"localized_name":"","frame":{"x":1,"y":2,"width":3,"height":4},"vendor":2147483647}])"));
  // This overwrites the two screens stored above, so the equality below also shows that a second
  // write replaces the list instead of adding to it.
  ASSERT_TRUE(core->setObject(screens, "screen.all_screens"));
  EXPECT_TRUE(*core->objectForKeyPath<TRScreensRepository>("screen.all_screens") == screens);

  expectRoundTrip(QXCurveRepository(resource("PressureCurve.default.json")), "drawing.pressure.pressure_curve_repository");
  expectRoundTrip(TRRuntimePressureCurve(json(R"({"label":"Custom","data_points":[{"x":0,"y":0},{"x":0.5,"y":0.75},{"x":1,"y":1}]})")),
                  "drawing.pressure.custom_pressure_curve");

  const char* app = R"({"localizedName":"Krita","path":"/Applications/krita.app","pid":4242,"bundleVersion":"5.2","bundleIdentifier":"org.krita"})";
  expectRoundTrip(TRRuntimeApp(json(app)), "workspace.frontmost_app");
  expectRoundTrip(TRRecentAppRepository(json(std::string("[") + app + "," + app + "]")),
                  "workspace.recent_apps.recent_app_repository");
  expectRoundTrip(TRRuntimeLaunchApp(json(R"({"path":"/Applications/krita.app","requestIdentifier":7})")),
                  "workspace.recent_apps.launch_app_request");
  expectRoundTrip(TRAppInfoIdentity(json(
                      R"({"app_identity":"TessaronDrennor","version":"3.0","build":"300","platform":"iPadOS","network_protocol_version":1021})")),
                  "app_info.client_identity");
  expectRoundTrip(TRRuntimeKeymap(resource("keymap.hid.mac.json")), "keyboard.keymap");

  TRAppProfilesDictionary profiles;
  for (const auto& name : profileResources()) {
    // The target key path holds Mac profiles, so files for other platforms are left out. File
    // names and identifiers contain dots, but they are keys inside the stored dictionary and not
    // part of the key path.
    if (name.find(".mac.") != std::string::npos) {
      profiles.setObject(std::make_shared<TRRuntimeAppProfile>(profileOf(resource(name))), name);
    }
  }
  // Built by hand to put nested members through the tree: a squeeze action carrying two shortcuts,
  // and a gesture with a modifier and a colour.
  auto squeezed = std::make_shared<TRRuntimeAppProfile>(json(
      R"({"apple_pencil_squeeze_action":{"Shortcuts":{"first":{"label":"Undo","keys":[["⌘","z"]]},"second":{"label":"Redo","keys":[["⇧","⌘","z"]]}}},)"
      R"("one_finger_magic_gesture":{"action":5,"modifier_key":24,"color":"FF00FF","color_enabled":true}})"));
  profiles.setObject(squeezed, "com.example.squeeze");
  expectRoundTrip(profiles, "workspace.app_profile_repository.mac_profiles");

  // Read once more as a typed object, so that the squeeze action can be reached as a member and
  // compared alone. A null here would make the lookups below crash, hence the assertion.
  const auto read = core->objectForKeyPath<TRAppProfilesDictionary>("workspace.app_profile_repository.mac_profiles");
  ASSERT_NE(read, nullptr);
  const auto squeeze = read->objectForKey("com.example.squeeze")->applePencilSqueeze.get();
  ASSERT_NE(squeeze, nullptr);
  EXPECT_EQ(text(TRRuntimeAppProfile::squeezeActionJSON(squeeze)),
            text(TRRuntimeAppProfile::squeezeActionJSON(squeezed->applePencilSqueeze.get())));
  // The core and the entities write to the same recorder, so a value that was stored but
  // complained about at error level still fails the test.
  for (const auto& line : log.lines()) EXPECT_NE(line.level, framework::foundation::QXLogLevel::Error) << line.message;
}

// Reads the shipped files directly, without the tree, so a failure here points to a file or its
// reader and not to storage.
TEST_F(OnTreeTest, EveryShippedResourceReadsToANonEmptyEntity) {
  const auto names = profileResources();
  // Without a lower bound, an empty or wrong resource folder would let the loop below pass without
  // checking anything.
  EXPECT_GE(names.size(), 12u);
  for (const auto& name : names) {
    const TRRuntimeAppProfile profile(profileOf(resource(name)));
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(profile.sidebarShortcuts.get().has_value()) << name;
    EXPECT_FALSE(profile.sidebarShortcuts.get()->empty()) << name;
    EXPECT_FALSE(profile.needsConversionToV3()) << name;
  }
  const QXCurveRepository curves(resource("PressureCurve.default.json"));
  ASSERT_GT(curves.count(), 0u);
  // A curve without points counts as an empty list and fails the size check, where a plain
  // dereference would be undefined.
  for (const auto& curve : curves) EXPECT_GE(curve->dataPoints.value_or(std::vector<TRRuntimePressureCurve::PointPtr>{}).size(), 2u);
  const TRRuntimeKeymap keymap(resource("keymap.hid.mac.json"));
  ASSERT_TRUE(keymap.normalMapping().has_value());
  EXPECT_EQ(keymap.normalKeyForKeyCode(4), "a");
  // The keyboard lookup takes its key map from the bound environment, so the shipped map has to
  // replace the fixture's small one first. "A" then leads back to code 4, although the normal map
  // spells that key "a".
  setEnvironment(kTRWorkspacePlatformMac, std::make_shared<const TRRuntimeKeymap>(resource("keymap.hid.mac.json")));
  EXPECT_EQ(TRKeyboard::keyCodeForDisplayString("A"), 4);
}

}  // namespace
}  // namespace app::runtime_system
