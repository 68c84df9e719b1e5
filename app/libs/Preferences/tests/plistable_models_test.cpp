/*
 * Loads keyboard shortcuts and gesture preferences from JSON forms, writes them back, and compares
 * fields, display texts and reported errors. The fixture puts a two-key runtime key map in scope
 * for each test, and the models resolve key names and codes against it. A shortcut load stops at
 * its first failure and changes nothing, while a gesture load carries on past failures and keeps
 * whatever it could read, so the two tables differ mainly in what is left after a refused form.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/libs/Preferences/qx_gesture_preference.h"
#include "app/libs/Preferences/qx_keyboard_shortcut.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_keymap.h"
#include "framework/Foundation/qx_json_serialization.h"

namespace app::preferences {
namespace {

using runtime_system::TRFixedEntityEnvironment;
using runtime_system::TRRuntimeKeymap;
using runtime_system::TRScopedEntityEnvironment;
using sorvik_utils::json::Value;

Value form_of(const std::string& text) { return framework::foundation::JSONObjectWithText(text).value(); }

// A key map of "a" (code 0) and "k" (code 40), and the error lines the models write.
class ModelsTest : public ::testing::Test {
 protected:
  // The message callback captures this and appends to errors. Since errors is declared before
  // scope_, it is built first and destroyed last, so the callback has a live vector for as long as
  // the environment exists.
  ModelsTest()
      : scope_(std::make_shared<TRFixedEntityEnvironment>(
            1, std::make_shared<TRRuntimeKeymap>(runtime_system::TRKeyMapping{{"0", "a"}, {"40", "k"}}, std::nullopt),
            [this](auto, auto, auto, const std::string& message) { errors.push_back(message); })) {}

  std::vector<std::string> errors;

 private:
  TRScopedEntityEnvironment scope_;
};

TEST_F(ModelsTest, ShortcutLoadStopsAtTheFirstFailureAndKeepsItsFields) {
  struct Row {
    const char* form;
    bool loads;
    const char* error;
  };
  // Versions 1, 0 and -3 load but 2 is refused, so an older number is no obstacle and a newer one
  // is. Each failing row names a single line, because nothing after the first failure is reported.
  const Row rows[] = {
      {R"({"v":1,"keyCode":40,"flags":1048576})", true, nullptr},
      {R"({"v":0,"keyCode":40,"flags":1048576})", true, nullptr},
      {R"({"v":-3,"keyCode":40,"flags":1048576})", true, nullptr},
      {R"({"v":2,"keyCode":40,"flags":1048576})", false, "Unknown plistVersion: 2"},
      {R"({"keyCode":40,"flags":1048576})", false, "version is nil"},
      {R"({"v":1,"flags":1048576})", false, "keyCode is nil"},
      {R"({"v":1,"keyCode":40})", false, "flags is nil"},
      {R"([1])", false, "plist is nil"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.form);
    errors.clear();
    // Starts from shift and key code 7, which no row contains, so a field kept after a failure can
    // be told from one that was loaded.
    QXKeyboardShortcut shortcut(QXKeyCombo{kQXShiftKeyMask, 7});
    const Value form = form_of(row.form);
    EXPECT_EQ(shortcut.loadPlist(&form), row.loads);
    if (row.loads) {
      EXPECT_EQ(shortcut.keyCombo().keyCode, 40);
      EXPECT_EQ(shortcut.keyCombo().modifierFlags, kQXCommandKeyMask);
      EXPECT_TRUE(errors.empty());
    } else {
      EXPECT_EQ(shortcut.keyCombo().keyCode, 7);
      EXPECT_EQ(shortcut.keyCombo().modifierFlags, kQXShiftKeyMask);
      EXPECT_EQ(errors, std::vector<std::string>{row.error});
    }
  }
  QXKeyboardShortcut shortcut;
  EXPECT_FALSE(shortcut.loadPlist(nullptr));
}

TEST_F(ModelsTest, ShortcutTextsAndForms) {
  // The mask lists shift first, yet the text runs command, option, control, shift: the order is
  // fixed by the model. The key comes from the map as "k" and is shown in upper case.
  QXKeyboardShortcut all(QXKeyCombo{kQXShiftKeyMask | kQXControlKeyMask | kQXOptionKeyMask | kQXCommandKeyMask, 40});
  EXPECT_EQ(all.localizedDisplayString(), "\u2318\u2325\u2303\u21E7K");
  // Bit 0x1 is not one of the four modifiers and adds nothing to the text.
  EXPECT_EQ(QXKeyboardShortcut(QXKeyCombo{kQXShiftKeyMask | 0x1, 0}).localizedDisplayString(), "\u21E7A");
  // Code 99 is not in the key map, so there is no text at all rather than a lone command sign.
  EXPECT_EQ(QXKeyboardShortcut(QXKeyCombo{kQXCommandKeyMask, 99}).localizedDisplayString(), std::nullopt);

  // "K" finds the map's "k" and gives code 40, so the lookup does not depend on case here. A name
  // outside the map gives no form.
  EXPECT_EQ(QXKeyboardShortcut::plistWithKey("K", kQXOptionKeyMask), form_of(R"({"v":1,"keyCode":40,"flags":524288})"));
  EXPECT_EQ(QXKeyboardShortcut::plistWithKey("no such key", 0), std::nullopt);

  QXKeyboardShortcut fresh;
  // Writes through the returned pointer must reach the shortcut itself, as the form taken from it
  // below is what fills the copy.
  fresh.keyComboStruct()->keyCode = 0;
  fresh.keyComboStruct()->modifierFlags = kQXControlKeyMask;
  QXKeyboardShortcut copy;
  const Value form = fresh.plist();
  ASSERT_TRUE(copy.loadPlist(&form));
  EXPECT_EQ(copy.localizedDisplayString(), "\u2303A");
}

TEST_F(ModelsTest, GestureLoadRunsEveryReader) {
  struct Row {
    const char* form;
    bool loads;
    std::vector<std::string> errors;
    std::string displayName;
    std::uint64_t drawType;
    std::optional<std::string> key;
    std::uint32_t flags;
  };
  // A missing key is not an error: it clears the seeded "x". A missing displayName, drawType or
  // modifierFlags is reported and leaves the seeded value, as in the fourth row, which still takes
  // "a" and ends with "old", 9 and 7. An unknown or absent version fails the load, but the other
  // members are stored all the same.
  const std::vector<Row> rows = {
      {R"({"v":1,"displayName":"Pan","drawType":4,"key":"k","modifierFlags":131072})", true, {}, "Pan", 4, "k", 131072},
      {R"({"v":1,"displayName":"Pan","drawType":4,"modifierFlags":131072})", true, {}, "Pan", 4, std::nullopt, 131072},
      {R"({"v":3,"displayName":"Pan","drawType":4,"key":"a","modifierFlags":1})", false, {"Unknown plist version: 3"},
       "Pan", 4, "a", 1},
      {R"({"v":1,"key":"a"})", false, {"displayName is nil", "drawType is nil", "modifierFlags is nil"}, "old", 9, "a", 7},
      {R"({"displayName":"Zoom","drawType":2,"modifierFlags":0})", false, {"version is nil"}, "Zoom", 2, std::nullopt, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.form);
    errors.clear();
    auto gesture = QXGesturePreference::gesturePreferenceWithDisplayName("old", 9, "x", 7);
    const Value form = form_of(row.form);
    EXPECT_EQ(gesture->loadPlist(&form), row.loads);
    EXPECT_EQ(errors, row.errors);
    EXPECT_EQ(gesture->displayName(), row.displayName);
    EXPECT_EQ(gesture->drawType(), row.drawType);
    EXPECT_EQ(gesture->key(), row.key);
    EXPECT_EQ(gesture->modifierFlags(), row.flags);
  }
}

TEST_F(ModelsTest, GestureFormAndShortcut) {
  auto keyless = QXGesturePreference::gesturePreferenceWithDisplayName("Undo", 2, std::nullopt, kQXCommandKeyMask);
  EXPECT_EQ(keyless->plist(), form_of(R"({"v":1,"displayName":"Undo","drawType":2,"modifierFlags":1048576})"));
  EXPECT_EQ(keyless->keyboardShortcut(), nullptr);

  auto unknown = QXGesturePreference::gesturePreferenceWithDisplayName("Undo", 2, "§§", 0);
  EXPECT_EQ(unknown->keyboardShortcut(), nullptr);

  // The shortcut resolves "K" to code 40, while the gesture's own form keeps the key's spelling as
  // it was given.
  auto keyed = QXGesturePreference::gesturePreferenceWithDisplayName("Undo", 2, "K", kQXCommandKeyMask);
  const auto shortcut = keyed->keyboardShortcut();
  ASSERT_NE(shortcut, nullptr);
  EXPECT_EQ(shortcut->keyCombo().keyCode, 40);
  EXPECT_EQ(shortcut->keyCombo().modifierFlags, kQXCommandKeyMask);
  EXPECT_EQ(keyed->plist(), form_of(R"({"v":1,"displayName":"Undo","drawType":2,"key":"K","modifierFlags":1048576})"));
}

}  // namespace
}  // namespace app::preferences
