/*
 * Pins down how array and dictionary properties turn a written plist form into elements and give
 * that form back. The tests write forms through setters or factories, then read the elements, the
 * resulting form, the log or an observer's count. Comparing pointers tells an element that
 * survived a write from a rebuilt one. Counts are read after draining the queue, which delivers
 * the notices. The last test reads forms while a second thread replaces the value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Foundation/Property/Collections/qx_collection_property.h"
#include "app/libs/RuntimeSystem_v2/Foundation/Property/Values/qx_value_properties.h"
#include "app/libs/RuntimeSystem_v2/Foundation/tests/runtime_fixture.h"

namespace app::runtime_system {
namespace {

using testing::RuntimeTest;
using A = QXPlistArray;
using D = QXPlistDictionary;

using testing::kServer;
// Marks an element in a form as being at its default; the dictionary test expects the same marker
// from a dictionary property.
const QXPlist kPlaceholder = QXArrayProperty::defaultArrayValuePlaceholder();

// Answers null for an absent value, an index past the end, a plain element or an object of another
// class, so a test can assert on the result directly.
std::shared_ptr<QXIntegerProperty> integerAt(const QXArrayProperty& array, std::size_t index) {
  const auto value = array.value();
  if (!value || index >= value->size()) return nullptr;
  const auto* object = std::get_if<std::shared_ptr<QXRuntimeObject>>(&(*value)[index]);
  return object ? std::dynamic_pointer_cast<QXIntegerProperty>(*object) : nullptr;
}

class QXCollectionPropertyTest : public RuntimeTest {
 protected:
  std::shared_ptr<QXArrayProperty> integers(QXPlist defaults) {
    return QXArrayProperty::makeWithDefaultPlistValue("keys", kServer, 0, QXRuntimeClass::property<QXIntegerProperty>(),
                                                      std::move(defaults));
  }
};

TEST_F(QXCollectionPropertyTest, AFormWrittenBackReusesTheElementsAndTellsNothingMore) {
  const auto array = integers(A{1, 2});
  ASSERT_TRUE(array);
  const auto first = integerAt(*array, 0);
  const auto second = integerAt(*array, 1);
  ASSERT_TRUE(first && second);
  // Elements are named by their position in the form and take the array's truth.
  EXPECT_EQ(first->identifier(), "0");
  EXPECT_EQ(second->identifier(), "1");
  EXPECT_EQ(second->truth(), kServer);

  const auto observer = observe(*array);
  second->setValue(5);
  queue_->drain();
  EXPECT_EQ(observer->count(), 1u) << "an element's change is passed on";
  // The first element still has its default 1 and is written as the placeholder; the second, 5
  // against a default of 2, is written out.
  EXPECT_EQ(array->plistValue(), QXPlist(A{kPlaceholder, 5}));
  EXPECT_FALSE(array->isDefault());

  array->setPlistValue(A{kPlaceholder, 5});
  queue_->drain();
  EXPECT_EQ(observer->count(), 1u);
  EXPECT_EQ(integerAt(*array, 0), first);
  EXPECT_EQ(integerAt(*array, 1), second);

  // The second element takes the 6 itself, and the array passes on that element's notice without
  // adding one for its own write.
  array->setPlistValue(A{kPlaceholder, 6});
  queue_->drain();
  EXPECT_EQ(integerAt(*array, 1), second) << "updated in place";
  EXPECT_EQ(second->value(), 6);
  EXPECT_EQ(observer->count(), 2u) << "once, through the element";

  array->setPlistValue(A{kPlaceholder, 6, 7});
  queue_->drain();
  EXPECT_EQ(observer->count(), 3u) << "a longer value replaces the array";
  ASSERT_TRUE(integerAt(*array, 2));
  EXPECT_EQ(integerAt(*array, 2)->identifier(), "2");
}

TEST_F(QXCollectionPropertyTest, APlaceholderWithoutADefaultIsLoggedAndSkipped) {
  const auto array = integers(A{});
  array->setPlistValue(A{kPlaceholder, 4});
  EXPECT_TRUE(logged("Told to reset index 0 to default, but no default value exists"));
  const auto value = array->value();
  ASSERT_TRUE(value);
  ASSERT_EQ(value->size(), 1u);
  // Index 0 was skipped, yet the element made for 4 keeps the name of its place in the written
  // form, 1, while sitting at position 0.
  EXPECT_EQ(integerAt(*array, 0)->identifier(), "1");
  EXPECT_EQ(integerAt(*array, 0)->value(), 4);
}

TEST_F(QXCollectionPropertyTest, EmptyAndMissingValuesAndDefaults) {
  const auto empty = integers(A{});
  ASSERT_TRUE(empty->defaultValue());
  EXPECT_TRUE(empty->defaultValue()->empty()) << "an empty default stays empty";
  EXPECT_TRUE(empty->isDefault());
  empty->setPlistValue(A{});
  EXPECT_FALSE(empty->value().has_value()) << "an empty converted value is absent";
  // The default is a present, empty array and the value is now absent; the two count as different.
  EXPECT_FALSE(empty->isDefault());
  empty->setPlistValue(D{{"0", 1}});
  EXPECT_FALSE(empty->value().has_value()) << "not an array";

  const auto bare = QXArrayProperty::make("keys", kServer, 0, QXRuntimeClass::property<QXIntegerProperty>());
  // With neither a value nor a default the property counts as default. Resetting then makes a
  // present, empty array, which no longer matches the missing default.
  EXPECT_TRUE(bare->isDefault());
  bare->resetToDefault();
  ASSERT_TRUE(bare->value());
  EXPECT_TRUE(bare->value()->empty());
  EXPECT_FALSE(bare->isDefault());
}

TEST_F(QXCollectionPropertyTest, ANewDefaultIsFollowedSilentlyOnlyAtTheDefault) {
  const auto array = integers(A{1});
  const auto observer = observe(*array);
  array->setDefaultPlistValue(A{2, 3});
  queue_->drain();
  EXPECT_EQ(observer->count(), 0u);
  // The array stood at its default, so it took over the new one; both elements now read as
  // placeholders for 2 and 3.
  EXPECT_EQ(array->plistValue(), QXPlist(A{kPlaceholder, kPlaceholder}));
  EXPECT_EQ(array->defaultPlistValue(), QXPlist(A{2, 3}));
  EXPECT_TRUE(array->isDefault());
  EXPECT_NE(integerAt(*array, 0), nullptr);

  // Writing 9 moves the array off its default, so the later default of 4 leaves the value alone.
  array->setPlistValue(A{9});
  array->setDefaultPlistValue(A{4});
  EXPECT_EQ(array->plistValue(), QXPlist(A{9}));
  EXPECT_EQ(array->defaultPlistValue(), QXPlist(A{4}));
}

TEST_F(QXCollectionPropertyTest, TheDefaultIsAPrivateCopy) {
  auto element = QXIntegerProperty::make("0", kServer, 0, 1);
  // The given element becomes part of the value, while the default holds separate objects. Setting
  // the element to 8 therefore gives the value 8 and leaves the default at 1.
  const auto array = QXArrayProperty::makeWithDefaultValue("keys", kServer, 0, QXRuntimeClass::property<QXIntegerProperty>(),
                                                           {element});
  ASSERT_TRUE(array);
  EXPECT_EQ(integerAt(*array, 0), element) << "the value is the array given";
  element->setValue(8);
  EXPECT_EQ(array->defaultPlistValue(), QXPlist(A{1}));
  EXPECT_EQ(array->plistValue(), QXPlist(A{8}));
  array->resetToDefault();
  EXPECT_NE(integerAt(*array, 0), element);
  EXPECT_EQ(integerAt(*array, 0)->value(), 1);
  EXPECT_FALSE(element->hasObserver(array.get())) << "a replaced element is no longer observed";
}

TEST_F(QXCollectionPropertyTest, InitialisersFailOnTheWrongContainerOrElementClass) {
  EXPECT_FALSE(integers(D{{"a", 1}}));
  EXPECT_TRUE(logged("expected defaultPlistValue of class Array, was given Dictionary"));

  // Elements are checked one by one: 1 passes as a Number, and the message names the class of the
  // one that fails.
  EXPECT_FALSE(QXArrayProperty::makeWithDefaultValue("n", kServer, 0, QXRuntimeClass::plist(QXPlistClass::Number),
                                                     {QXPlist(1), QXPlist("two")}));
  EXPECT_TRUE(logged("expected defaultValue with Number objects, was given String"));

  EXPECT_FALSE(QXArrayProperty::makeWithDefaultValue("n", kServer, 0, QXRuntimeClass::property<QXIntegerProperty>(),
                                                     {QXStringProperty::make("0", kServer, 0, "x")}));
  EXPECT_TRUE(logged("expected defaultValue with QXIntegerProperty objects, was given QXStringProperty"));
}

TEST_F(QXCollectionPropertyTest, ElementsOfAnUnknownKindAreNeverMade) {
  // Both makers are empty functions, so no element can be made from a form. The default of two
  // entries comes out as an empty array, and the written 5 leaves an absent value because nothing
  // was converted.
  const auto other = QXRuntimeClass::objects({.name = "QXOther",
                                              .isInstance = [](const QXRuntimeObject&) { return true; },
                                              .fromDefault = {},
                                              .fromValue = {}});
  const auto array = QXArrayProperty::makeWithDefaultPlistValue("o", kServer, 0, other, A{1, 2});
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->defaultValue()->empty());
  array->setPlistValue(A{5});
  EXPECT_TRUE(loggedContaining(". Don't know how to update QXOther with plist value of 5"));
  EXPECT_FALSE(array->value().has_value());
}

TEST_F(QXCollectionPropertyTest, PlainElementsAreTheirOwnForm) {
  const auto array =
      QXArrayProperty::makeWithDefaultPlistValue("p", kServer, 0, QXRuntimeClass::plist(QXPlistClass::String), A{"a"});
  const auto observer = observe(*array);
  // The 3 is kept although the array is declared for strings: here a written form is not held to
  // the element class, unlike a default value given to the initialiser.
  array->setPlistValue(A{"a", 3});
  queue_->drain();
  EXPECT_EQ(array->plistValue(), QXPlist(A{"a", 3}));
  EXPECT_EQ(observer->count(), 1u);
  array->setPlistValue("text");
  EXPECT_TRUE(array->plistValue().isAbsent());
  array->setReadOnly(true);
  EXPECT_NO_THROW(array->setPlistValue(A{"b"})) << "collections ignore read-only";
  EXPECT_EQ(array->plistValue(), QXPlist(A{"b"}));

  const auto copied = std::dynamic_pointer_cast<QXArrayProperty>(array->copy());
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->plistValue(), QXPlist(A{"b"}));
  EXPECT_EQ(copied->defaultPlistValue(), QXPlist(A{"a"}));
  EXPECT_TRUE(copied->isReadOnly());
}

TEST_F(QXCollectionPropertyTest, TheDictionaryTwinWorksKeyByKey) {
  const auto dictionary = QXDictionaryProperty::makeWithDefaultPlistValue(
      "d", kServer, 0, QXRuntimeClass::property<QXStringProperty>(), D{{"a", "x"}, {"b", "y"}});
  ASSERT_TRUE(dictionary);
  const auto value = dictionary->value();
  ASSERT_TRUE(value);
  const auto b = std::get<std::shared_ptr<QXRuntimeObject>>(value->at("b"));
  EXPECT_EQ(b->identifier(), "b");
  const auto observer = observe(*dictionary);

  dictionary->setPlistValue(D{{"a", QXDictionaryProperty::defaultDictionaryValuePlaceholder()}, {"b", "z"}});
  queue_->drain();
  // The one notice comes from b; a was already at its default x, so its placeholder changes
  // nothing.
  EXPECT_EQ(observer->count(), 1u);
  EXPECT_EQ(std::get<std::shared_ptr<QXRuntimeObject>>(dictionary->value()->at("b")), b);
  EXPECT_EQ(dictionary->plistValue(), QXPlist(D{{"a", kPlaceholder}, {"b", "z"}}));

  // Key c has no default and is skipped, and a is dropped because the new form does not name it,
  // which leaves b alone.
  dictionary->setPlistValue(D{{"c", kPlaceholder}, {"b", "z"}});
  EXPECT_TRUE(logged("Told to reset c to default, but no default value exists"));
  EXPECT_EQ(dictionary->plistValue(), QXPlist(D{{"b", "z"}}));
}

TEST_F(QXCollectionPropertyTest, AFormBuiltWhileAnotherThreadReplacesTheValueIsNeverHalfOfEither) {
  const auto array = QXArrayProperty::make("keys", kServer, 0, QXRuntimeClass::property<QXIntegerProperty>());
  // Each array repeats one number, three ones or seven twos, so a mixture would show in the
  // numbers or the length.
  const auto elements = [](std::int64_t value, std::size_t count) {
    QXArrayProperty::Container out;
    for (std::size_t i = 0; i < count; ++i) out.emplace_back(QXIntegerProperty::make("k", kServer, 0, value));
    return out;
  };
  const auto small = elements(1, 3);
  const auto large = elements(2, 7);
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 1000; ++i) array->setValue(i % 2 ? small : large);
    done = true;
  });
  std::size_t seen = 0;
  // Goes on after the writer ends until one form was seen, since the reader may not get a turn
  // earlier.
  while (!done || seen == 0) {
    const auto form = array->plistValue();
    const auto* items = form.get<QXPlistArray>();
    // Before the first setValue the property has no value, so its form is not an array yet.
    if (items == nullptr) continue;
    ++seen;
    // The property has no default, so elements are written as numbers and not placeholders, even
    // though each is at its own default. The parentheses build three equal elements; braces would
    // give a list of 3 and 1.
    const bool whole = *items == QXPlistArray(3, 1) || *items == QXPlistArray(7, 2);
    ASSERT_TRUE(whole) << describe(form);
  }
  writer.join();
  EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace app::runtime_system
