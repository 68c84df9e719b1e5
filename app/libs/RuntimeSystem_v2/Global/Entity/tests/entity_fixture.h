// The entities' test setting: the shipped English strings as the localisation, a fixed workspace
// platform and key map bound as the environment, every entity log line recorded, and JSON texts
// in and out in the store's compact form.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/libs/L10n/Foundation/l10n_module.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_keymap.h"
#include "framework/Foundation/qx_json_serialization.h"
#include "framework/Foundation/tests/log_recorder.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"

namespace app::runtime_system::testing {

using sorvik_utils::json::Value;

// Text that does not parse is recorded as a failure but does not stop the test, which goes on with
// a default Value, so later checks may fail as well.
inline Value json(std::string_view text) {
  auto value = framework::foundation::JSONObjectWithText(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Value();
}

inline std::string text(const Value& value) {
  std::string out;
  sorvik_utils::json::value::write(out, value, sorvik_utils::json::Format::Compact);
  return out;
}

// Key codes 4 "a", 8 "e", 9 absent, 46 "=", 24 "a" again (a second layout's duplicate).
inline std::shared_ptr<const TRRuntimeKeymap> fixtureKeymap() {
  // The first map is the normal one. Code 8 is missing from the second map, so a test that gets
  // "E" for it shows upper-casing of the normal "e".
  return std::make_shared<const TRRuntimeKeymap>(TRKeyMapping{{"4", "a"}, {"8", "e"}, {"24", "a"}, {"46", "="}},
                                                 TRKeyMapping{{"4", "A"}});
}

class EntityTest : public ::testing::Test {
 protected:
  // The constructor binds the localisation first and the environment last. A test that needs
  // another platform or key map calls setEnvironment again.
  EntityTest() {
    app::libs::l10n::L10nConfig config;
    config.resources = std::filesystem::path(SORVIK_TEST_RESOURCES) / "l10n";
    config.bundle_identifier = "com.tessa-hq.TessaronDrennor";
    config.edition = [] { return app::libs::l10n::Edition::Other; };
    config.language_preferences = {"en"};
    config.defaults = std::make_shared<platform::foundation::InMemoryUserDefaults>();
    config.notifications = &notifications_;
    config.temporary_folder = ::testing::TempDir();
    // The localisation's own lines are dropped, so they never mix with the entity lines in `log`.
    config.log = [](framework::foundation::QXLogLevel, std::string_view, int, std::string_view) {};
    previousL10n_ = app::libs::l10n::L10nModule::replaceShared(std::make_shared<app::libs::l10n::L10nModule>(config));
    setEnvironment(kTRWorkspacePlatformMac, fixtureKeymap());
  }
  // The previous module goes back while notifications_ still exists, since the test's module was
  // given a plain pointer to it.
  ~EntityTest() override { app::libs::l10n::L10nModule::replaceShared(std::move(previousL10n_)); }

  void setEnvironment(std::uint32_t platform, std::shared_ptr<const TRRuntimeKeymap> keymap) {
    // The old scope ends before the new one is built, so this fixture never holds two bindings at
    // once.
    environment_.reset();
    environment_.emplace(std::make_shared<TRFixedEntityEnvironment>(platform, std::move(keymap), log.sink()));
  }

  // It is declared before environment_ and so destroyed after it, which keeps the recorder alive
  // as long as the environment that holds its sink.
  framework::foundation::testing::LogRecorder log;

 private:
  platform::foundation::RecordingNotificationCenter notifications_;
  std::shared_ptr<app::libs::l10n::L10nModule> previousL10n_;
  std::optional<TRScopedEntityEnvironment> environment_;
};

}  // namespace app::runtime_system::testing
