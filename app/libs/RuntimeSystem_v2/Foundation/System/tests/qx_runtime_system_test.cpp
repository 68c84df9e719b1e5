/*
 * Checks how systems register children, pass changes up, take and give dictionaries and copy
 * themselves, and how plist values travel through JSON. The system cases build a fresh tree from
 * the fixture, act on the root or its children and read back values or log lines. Where an
 * observer is counted, the queue is drained first. The JSON case needs no fixture.
 */
#include <gtest/gtest.h>

#include "app/libs/RuntimeSystem_v2/Foundation/System/qx_plist_json.h"
#include "system_fixture.h"

namespace app::runtime_system::testing {
namespace {

using QXRuntimeSystemTest = RuntimeTest;

TEST_F(QXRuntimeSystemTest, ASystemWithoutChildrenIsDefaultAndEmpty) {
  auto system = QXRuntimeSystem::make<OpenSystem>("empty");
  EXPECT_TRUE(system->isDefault());
  EXPECT_EQ(system->plistValue(), QXPlist(QXPlistDictionary{}));
  EXPECT_EQ(system->defaultPlistValue(), QXPlist(QXPlistDictionary{}));
  EXPECT_EQ(system->description(), fmt::format("<OpenSystem:{} empty objects:{{ }}>", static_cast<const void*>(system.get())));
}

TEST_F(QXRuntimeSystemTest, RegistrationReportsAndStillStores) {
  auto system = QXRuntimeSystem::make<OpenSystem>("open");
  auto first = QXIntegerProperty::make("x", kServer, 0, 1);
  auto second = QXIntegerProperty::make("x", kServer, 0, 2);
  system->add(first);
  system->add(second);
  EXPECT_TRUE(loggedContaining("duplicate runtimeObject with identifier: x"));
  EXPECT_EQ(system->x, second);
  EXPECT_EQ(system->objectDictionary().at("x"), second);
  EXPECT_EQ(second->parent(), system);

  // The first property lost its place in system to the second one but still has system as its
  // parent, so adding it elsewhere is reported.
  auto other = QXRuntimeSystem::make<OpenSystem>("other");
  other->add(first);  // already parented by `system`
  EXPECT_TRUE(loggedContaining("already has a parent"));
  other->add(QXIntegerProperty::make("undeclared", kServer, 0, 0));
  EXPECT_TRUE(loggedContaining("object `undeclared` is not defined in <OpenSystem:"));
  // Both x and undeclared are stored; a report does not stop the registration.
  EXPECT_EQ(other->objectDictionary().size(), 2u);

  other->add(std::make_shared<QXRuntimeObject>("plain"));
  EXPECT_EQ(other->defaultPlistDictionary().size(), 2u);  // the plain object has no default and is left out
  // The entry for plain is not looked up: forEachChild reports the child instead of calling the
  // visitor for it.
  other->overrideObjectDefaultPlistValues({{"plain", 1}});
  EXPECT_TRUE(loggedContaining("Unknown runtime object type: QXRuntimeObject"));
}

TEST_F(QXRuntimeSystemTest, ANestedChangeReachesTheRootsObservers) {
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  auto observer = observe(*system);
  system->inner->a->setValue(5);
  // Notices arrive through the queue, so the count is read after draining. One change two levels
  // down gives one notice at the root.
  queue_->drain();
  EXPECT_EQ(observer->count(), 1u);
  EXPECT_EQ(system->plistDictionary().at("inner"), QXPlist(QXPlistDictionary{{"a", 5}, {"p", 0}}));
  EXPECT_FALSE(system->isDefault());
}

TEST_F(QXRuntimeSystemTest, UpdateSkipsReadOnlyChildrenOverrideDoesNot) {
  // The property owned starts with default 1. Update skips it while read-only, leaving 5 and 1;
  // override replaces the default by 9 but leaves the value 5, which is off its default.
  struct Case {
    const char* name;
    bool override;
    std::int64_t expectedValue, expectedDefault;
  } cases[] = {{"update", false, 5, 1}, {"override", true, 5, 9}};
  for (const auto& c : cases) {
    auto system = QXRuntimeSystem::make<SampleSystem>("sample");
    // Off its default: a read-only property at its default would follow the new one and refuse.
    system->owned->setValue(5);
    system->owned->setReadOnly(true);
    const QXPlistDictionary values{{"owned", 9}, {"theirs", 7}};
    if (c.override) {
      system->overrideObjectDefaultPlistValues(values);
    } else {
      system->updateObjectPlistValues(&values);
    }
    EXPECT_EQ(system->owned->value(), c.expectedValue) << c.name;
    EXPECT_EQ(system->owned->defaultValue(), c.expectedDefault) << c.name;
    // The value is 7 both ways: update writes it, while override moves the default from 2 to 7 and
    // the value, still at its default, follows.
    EXPECT_EQ(system->theirs->value(), 7) << c.name;
  }
}

TEST_F(QXRuntimeSystemTest, ThePlaceholderClearsAPropertyAndANestedSystemIgnoresIt) {
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  system->note->setValue("hello");
  system->inner->a->setValue(3);
  const QXPlistDictionary values{{"note", QXPlistNull{}}, {"inner", QXPlistNull{}}, {"owned", "not a number"}};
  system->updateObjectPlistValues(&values);
  EXPECT_TRUE(system->note->value().isAbsent());
  EXPECT_EQ(system->inner->a->value(), 3);
  system->updateObjectPlistValues(nullptr);
  EXPECT_EQ(system->inner->a->value(), 3);
}

TEST_F(QXRuntimeSystemTest, ACopyTakesDefaultsValuesAtomicAndTheReadOnlyFlagLast) {
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  system->overrideObjectDefaultPlistValues({{"owned", 4}});
  system->theirs->setValue(8);
  system->inner->a->setValue(6);
  system->setAtomic(true);
  system->setReadOnly(true);
  auto copied = std::dynamic_pointer_cast<SampleSystem>(system->copy());
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied->theirs, system->theirs);
  // Had the copy become read-only before taking its values, the update would have skipped its
  // children and left out 8 and 6.
  EXPECT_EQ(copied->plistValue(), system->plistValue());
  EXPECT_EQ(copied->defaultPlistValue(), system->defaultPlistValue());
  EXPECT_TRUE(copied->atomic());
  EXPECT_TRUE(copied->isReadOnly());
  EXPECT_TRUE(copied->inner->a->isReadOnly());
  EXPECT_EQ(copied->theirs->parent(), copied);
}

TEST(QXPlistJson, ValuesTravelAndDatesDoNot) {
  const QXPlist value = QXPlistDictionary{{"n", QXPlistNull{}}, {"list", QXPlistArray{1, 2.5, "t", true}}};
  const auto json = jsonFromPlist(value);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(plistFromJson(*json), value);
  // The date sits inside an array: one element without a JSON form makes the whole conversion
  // fail.
  EXPECT_FALSE(jsonFromPlist(QXPlistArray{QXPlistDate{}}).has_value());
  EXPECT_FALSE(jsonFromPlist(QXPlist()).has_value());
  // 2^63 is 9223372036854775808, one more than the largest signed 64-bit integer, so it comes back
  // as a real.
  EXPECT_EQ(plistFromJson(sorvik_utils::json::Value(std::uint64_t{1} << 63)), QXPlist(9223372036854775808.0));
}

}  // namespace
}  // namespace app::runtime_system::testing
