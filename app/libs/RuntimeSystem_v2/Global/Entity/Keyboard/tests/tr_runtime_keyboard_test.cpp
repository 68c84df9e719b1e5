/*
 * Checks that keyboard entities are built with the right properties and can be filled from a
 * property list. A layout holds rows and a row holds keys, each a runtime object of its own, so
 * one nested dictionary creates the whole tree. A change deep in that tree must reach the layout's
 * observers, and a copy must carry the tree along.
 */
#include <gtest/gtest.h>

#include "app/libs/RuntimeSystem_v2/Foundation/tests/runtime_fixture.h"
#include "app/libs/RuntimeSystem_v2/Global/Entity/Keyboard/tr_runtime_keyboard.h"

namespace app::runtime_system::testing {
namespace {

using TRRuntimeKeyboardTest = RuntimeTest;

TEST_F(TRRuntimeKeyboardTest, AKeyStartsAtItsTablesDefaults) {
  auto key = QXRuntimeSystem::make<TRRuntimeKeyboardKey>("any");
  struct Case {
    QXRuntimeProperty* property;
    QXPlist value;
    // Only keyCode has the server as its truth; its default is -1, while type starts at 0.
    QXRuntimePropertyTruth truth;
  } cases[] = {
      {key->type().get(), 0, QXRuntimePropertyTruthClient},
      {key->keyCode().get(), -1, QXRuntimePropertyTruthServer},
      {key->width().get(), 1.0, QXRuntimePropertyTruthClient},
      {key->height().get(), 1.0, QXRuntimePropertyTruthClient},
      {key->maxHeight().get(), 0.0, QXRuntimePropertyTruthClient},
      {key->stackOnPreviousKey().get(), false, QXRuntimePropertyTruthClient},
      {key->displayDescription().get(), false, QXRuntimePropertyTruthClient},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.property, nullptr);
    EXPECT_EQ(c.property->plistValue(), c.value) << c.property->identifier();
    EXPECT_EQ(c.property->truth(), c.truth) << c.property->identifier();
    EXPECT_EQ(c.property->storage(), QXRuntimePropertyStoragePersistent) << c.property->identifier();
    // The accessor and the dictionary must give the same object, not two equal ones; at() throws
    // if the identifier is not registered.
    EXPECT_EQ(key->objectDictionary().at(c.property->identifier()).get(), c.property);
  }
  EXPECT_TRUE(key->isDefault());
  // An empty log shows that each default fits its property's value class, as a mismatch would have
  // been logged.
  EXPECT_TRUE(log_.messages().empty());
}

TEST_F(TRRuntimeKeyboardTest, ALayoutTakesRowsOfKeysFromItsPropertyList) {
  auto layout = QXRuntimeSystem::make<TRRuntimeKeyboardLayout>("layout");
  ASSERT_NE(layout->label(), nullptr);
  EXPECT_TRUE(layout->label()->value().isAbsent());
  const QXPlistDictionary values{
      {"label", "Numbers"},
      {"rows", QXPlistArray{QXPlistDictionary{{"keys", QXPlistArray{QXPlistDictionary{{"keyCode", 5}}}}}}}};
  layout->updateObjectPlistValues(&values);
  const auto rows = layout->rows()->value();
  // The value is optional, so both its presence and its size are checked before the first element
  // is read.
  ASSERT_TRUE(rows && rows->size() == 1);
  auto row = std::dynamic_pointer_cast<TRRuntimeKeyboardRow>(std::get<std::shared_ptr<QXRuntimeObject>>((*rows)[0]));
  ASSERT_NE(row, nullptr);
  const auto keys = row->keys()->value();
  ASSERT_TRUE(keys && keys->size() == 1);
  auto key = std::dynamic_pointer_cast<TRRuntimeKeyboardKey>(std::get<std::shared_ptr<QXRuntimeObject>>((*keys)[0]));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->keyCode()->value(), 5);
  // The dictionary named only keyCode, so width keeps its default.
  EXPECT_EQ(key->width()->value(), 1.0);

  auto observer = observe(*layout);
  key->width()->setValue(2.0);
  queue_->drain();
  // The changed key sits two levels below the layout. At least one notification is required,
  // without fixing how many the levels in between raise.
  EXPECT_GE(observer->count(), 1u);
  auto copied = std::dynamic_pointer_cast<TRRuntimeKeyboardLayout>(layout->copy());
  ASSERT_NE(copied, nullptr);
  // Compares the whole nested value, including the width of 2.0 that was set after loading.
  EXPECT_EQ(copied->plistValue(), layout->plistValue());
}

}  // namespace
}  // namespace app::runtime_system::testing
