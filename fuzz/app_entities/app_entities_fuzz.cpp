// Input: one JSON text as a state key holds it. Every entity reads it without failing; what an
// entity writes reads back and, from the second pass on, writes the same text again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "../quiet_logs.h"
#include "../require.h"
#include "app/libs/L10n/Foundation/l10n_module.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_app_info_identity.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_app.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_app_profile.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_keymap.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_pressure_curve.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_screen.h"
#include "framework/Foundation/qx_json_serialization.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"

namespace {

using sorvik_utils::json::Value;
namespace rs = app::runtime_system;

// Gives two JSON values a common form in which they can be compared as strings.
std::string text(const Value& value) {
  std::string out;
  sorvik_utils::json::value::write(out, value, sorvik_utils::json::Format::Compact);
  return out;
}

// The static's initializer runs once per process, so the first input installs the shared
// localization module and the entity environment, and later inputs reuse them.
void setUp() {
  static const bool ready = [] {
    sorvik_fuzz::quiet_logs();
    // Static because the configuration keeps only its address, which must stay valid after this
    // initializer returns.
    static platform::foundation::RecordingNotificationCenter notifications;
    app::libs::l10n::L10nConfig config;
    config.resources = SORVIK_FUZZ_L10N;
    config.bundle_identifier = "com.tessa-hq.TessaronDrennor";
    config.edition = [] { return app::libs::l10n::Edition::Other; };
    config.language_preferences = {"en"};
    // Held in memory, so no preference stored on the machine can change a result.
    config.defaults = std::make_shared<platform::foundation::InMemoryUserDefaults>();
    config.notifications = &notifications;
    config.temporary_folder = "/tmp";
    config.log = [](framework::foundation::QXLogLevel, std::string_view, int, std::string_view) {};
    app::libs::l10n::L10nModule::replaceShared(std::make_shared<app::libs::l10n::L10nModule>(config));
    // A small fixed key map, so the outcome for an input does not depend on the keyboard layout of
    // the machine.
    auto keymap = std::make_shared<const rs::TRRuntimeKeymap>(rs::TRKeyMapping{{"4", "a"}, {"8", "e"}}, std::nullopt);
    rs::TRBindEntityEnvironment(std::make_shared<rs::TRFixedEntityEnvironment>(
        rs::kTRWorkspacePlatformWindows, std::move(keymap),
        [](framework::foundation::QXLogLevel, std::string_view, int, const std::string&) {}));
    return true;
  }();
  (void)ready;
}

// T has to be constructible from a JSON value and offer coreJSONObject. The input goes through T
// up to three times, each pass reading the text the previous one wrote.
template <typename T>
void check(const Value& input) {
  // This text is not compared with the later ones: the input may be of any shape, and the first
  // pass may settle it into a different form.
  const std::string first = text(T(input).coreJSONObject());
  auto reread = framework::foundation::JSONObjectWithText(first);
  // A windows info of undefined type writes JSON null, which is no document.
  if (!reread) return;
  const std::string second = text(T(*reread).coreJSONObject());
  const std::string third = text(T(*framework::foundation::JSONObjectWithText(second)).coreJSONObject());
  // Comparing the second and third texts shows that the form has become stable, so repeated
  // loading and saving does not keep changing a stored entity.
  sorvik_fuzz::require(second == third, "a re-read entity writes the same text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setUp();
  // Bytes that don't parse end the run here, so the entities are tried on parsed JSON values only.
  auto input = framework::foundation::JSONObjectWithText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!input) return 0;
  // The same value is given to every type whatever its shape, so each constructor also meets
  // fields that are absent or belong to another entity.
  check<rs::TRScreensRepository>(*input);
  check<rs::TRRuntimeScreen>(*input);
  check<rs::QXCurveRepository>(*input);
  check<rs::TRRuntimePressureCurve>(*input);
  check<rs::TRRuntimeShortcut>(*input);
  check<rs::TRRuntimeMagicGesture>(*input);
  check<rs::TRRuntimeModKeysVisibility>(*input);
  check<rs::TRRuntimeAppProfile>(*input);
  check<rs::TRAppProfilesDictionary>(*input);
  check<rs::TRRuntimeAppWindowsInfo>(*input);
  check<rs::TRRuntimeApp>(*input);
  check<rs::TRRecentAppRepository>(*input);
  check<rs::TRRuntimeLaunchApp>(*input);
  check<rs::TRAppInfoIdentity>(*input);
  check<rs::TRRuntimeKeymap>(*input);

  // The derived texts read what was read.
  const rs::TRRuntimeShortcut shortcut(*input);
  (void)shortcut.displayKeys();
  (void)shortcut.localizedLabel();
  if (shortcut.needsConversionToV3()) {
    // A second object is built from the input because shortcut is const and convertToV3 changes
    // the object it is called on.
    rs::TRRuntimeShortcut converted(*input);
    converted.convertToV3();
    // Conversion has to settle the question in one step; otherwise a converted shortcut would be
    // converted again.
    sorvik_fuzz::require(!converted.needsConversionToV3(), "converted keys hold no key code");
  }
  (void)rs::TRRuntimeApp(*input).appID();
  (void)rs::TRRuntimeAppWindowsInfo(*input).description();
  // The input's first key serves as an arbitrary display string. as_object gives null for a value
  // that is no object, and the empty check keeps begin() from being dereferenced with no entry
  // there.
  if (const auto* object = input->as_object(); object && !object->empty()) {
    (void)rs::TRKeyboard::keyCodeForDisplayString(object->begin()->first);
  }
  return 0;
}
