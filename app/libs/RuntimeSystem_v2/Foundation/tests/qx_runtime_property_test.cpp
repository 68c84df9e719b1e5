/*
 * Pins down the rules of plist values, runtime properties and dictionary diffs, mostly with tables
 * whose rows each get a fresh property. A property holds a plist value and a default: writes pass
 * a read-only check, are compared with the current value and then reach observers on the callback
 * queue. The tests drain the fixture's manual queue before counting, since changes raised on a
 * worker are delivered only then. Misuse shows up either as a recorded log line or, for read-only
 * properties, as a named exception.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Foundation/Object/qx_dictionary_diff.h"
#include "app/libs/RuntimeSystem_v2/Foundation/Property/Values/qx_value_properties.h"
#include "app/libs/RuntimeSystem_v2/Foundation/tests/runtime_fixture.h"
#include "platform/foundation/qx_error.h"

namespace app::runtime_system {
namespace {

using testing::RuntimeTest;

// Adds nothing but a class name of its own, which the equality test needs to compare a class with
// its subclass.
class QXWideIntegerProperty : public QXIntegerProperty {
  QX_RUNTIME_CLASS(QXWideIntegerProperty)
  using QXIntegerProperty::QXIntegerProperty;
};

TEST(QXPlistTest, NumbersCompareByValueAcrossKindsOtherKindsOnlyWithTheirOwn) {
  struct Case {
    QXPlist a, b;
    bool equal;
  };
  // Integers and doubles must be compared exactly, not by converting one to the other.
  // 9007199254740993 is 2^53 + 1 and would round to 9007199254740992.0 as a double, making the two
  // look equal; 1e300 does not fit an int64 at all. Absent and null are different values, and the
  // number rule also holds inside arrays.
  const std::vector<Case> cases = {
      {QXPlist(true), QXPlist(1), true},
      {QXPlist(1), QXPlist(1.0), true},
      {QXPlist(1), QXPlist(1.5), false},
      {QXPlist(std::int64_t{9007199254740993}), QXPlist(9007199254740992.0), false},
      {QXPlist(1e300), QXPlist(std::int64_t{0}), false},
      {QXPlist("1"), QXPlist(1), false},
      {QXPlist(), QXPlist(), true},
      {QXPlist(), QXPlist(QXPlistNull{}), false},
      {QXPlist(QXPlistArray{1, "a"}), QXPlist(QXPlistArray{1.0, "a"}), true},
      {QXPlist(QXPlistDictionary{{"k", 1}}), QXPlist(QXPlistDictionary{{"k", 2}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << describe(c.a) << " vs " << describe(c.b);
}

class QXRuntimePropertyTest : public RuntimeTest {};

TEST_F(QXRuntimePropertyTest, ValueAndDefaultWritesNotifyAsTheirRulesSay) {
  using Integer = std::shared_ptr<QXIntegerProperty>;
  struct Case {
    const char* name;
    std::function<Integer()> make;
    std::function<void(QXIntegerProperty&)> act;
    std::size_t notifications;
    QXPlist value;
    bool isDefault;
  };
  // Returns a factory, so each row builds its own property; d is captured by value because the
  // inner lambda outlives this call.
  const auto withDefault = [](std::int64_t d) {
    return [d] { return QXIntegerProperty::make("p", QXRuntimePropertyTruthServer, 0, d); };
  };
  // Made without a default, so both its value and its default are absent.
  const auto bare = [] { return QXRuntimeProperty::make<QXIntegerProperty>("p", QXRuntimePropertyTruthServer, 0); };
  // An equal write is silent, also when 5.0 meets 5, but writing absent over absent still notifies
  // once. A new default notifies only while the value follows it: from 1 to 2 the value moves
  // along, whereas after a write of 3 the value stays and only that write is counted. Write then
  // reset gives two notifications, 1 to 3 and back to 1.
  const std::vector<Case> cases = {
      {"equal write", withDefault(5), [](auto& p) { p.setPlistValue(5); }, 0, 5, true},
      {"equal number of another kind", withDefault(5), [](auto& p) { p.setPlistValue(5.0); }, 0, 5, true},
      {"absent over absent", bare, [](auto& p) { p.setPlistValue({}); }, 1, {}, true},
      {"nothing at all is default", bare, [](auto&) {}, 0, {}, true},
      {"a value makes it not default", bare, [](auto& p) { p.setPlistValue(1); }, 1, 1, false},
      {"default followed", withDefault(1), [](auto& p) { p.setDefaultPlistValue(2); }, 1, 2, true},
      {"default not followed", withDefault(1),
       [](auto& p) {
         p.setPlistValue(3);
         p.setDefaultPlistValue(2);
       },
       1, 3, false},
      {"write then reset", withDefault(1),
       [](auto& p) {
         p.setPlistValue(3);
         p.resetToDefault();
       },
       2, 1, true},
      {"a typed write", withDefault(1), [](auto& p) { p.setValue(7); }, 1, 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto property = c.make();
    // observe() drains the queue before it attaches, so nothing raised while the property was made
    // is counted.
    const auto observer = observe(*property);
    c.act(*property);
    queue_->drain();
    EXPECT_EQ(observer->count(), c.notifications);
    EXPECT_EQ(property->plistValue(), c.value);
    EXPECT_EQ(property->isDefault(), c.isDefault);
  }
}

TEST_F(QXRuntimePropertyTest, AValueOfTheWrongClassIsLoggedAndStored) {
  const auto property = QXIntegerProperty::make("count", QXRuntimePropertyTruthClient, 0, -1);
  EXPECT_TRUE(property->isDefault());
  EXPECT_EQ(property->value(), -1);
  property->setPlistValue("seven");
  EXPECT_EQ(property->plistValue(), QXPlist("seven"));
  // The typed value falls back to 0, not to the default of -1, while the plist value keeps the
  // text as written.
  EXPECT_EQ(property->value(), 0);
  EXPECT_TRUE(loggedContaining("Assertion failure: [plistValue isKindOfClass:[self plistValueClass]] in "));
  EXPECT_TRUE(loggedContaining(". expected plistValue of class Number, was given String"));
}

TEST_F(QXRuntimePropertyTest, ATruthOutsideTheThreeIsLoggedAndKept) {
  const auto property = QXIntegerProperty::make("p", 7, QXRuntimePropertyStorageTransient, 0);
  EXPECT_EQ(property->truth(), 7u);
  EXPECT_EQ(property->storage(), QXRuntimePropertyStorageTransient);
  EXPECT_TRUE(loggedContaining("Truth not valid for QXIntegerProperty"));
}

TEST_F(QXRuntimePropertyTest, AReadOnlyPropertyRefusesEveryWriteAndKeepsItsValue) {
  struct Case {
    const char* name;
    std::function<void(QXIntegerProperty&)> act;
  };
  const auto target = std::make_shared<QXKeyValueObject>("Target");
  // Setting a default is refused here because the value still equals the old default and would
  // have to follow the new one. Binding is refused as well, since a bound target could write to
  // the property.
  const std::vector<Case> cases = {
      {"plist write", [](auto& p) { p.setPlistValue(2); }},
      {"typed write", [](auto& p) { p.setValue(2); }},
      {"reset", [](auto& p) { p.resetToDefault(); }},
      {"default followed", [](auto& p) { p.setDefaultPlistValue(2); }},
      {"bind", [&](auto& p) { p.bindToObject(target, "value"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so that a write which wrongly got through could not affect the next
    // one.
    const auto property = QXIntegerProperty::make("locked", QXRuntimePropertyTruthServer, 0, 1);
    property->setReadOnly(true);
    const auto observer = observe(*property);
    try {
      c.act(*property);
      // Reached only when nothing was thrown; the failure is not fatal, so the state checks below
      // still run.
      ADD_FAILURE() << "no exception";
    } catch (const platform::foundation::NamedException& error) {
      EXPECT_EQ(error.name(), kQXRuntimePropertyReadOnlyException);
      EXPECT_EQ(error.reason(), "QXRuntimeProperty " + property->description() + " is readonly");
    }
    queue_->drain();
    EXPECT_EQ(property->plistValue(), QXPlist(1));
    EXPECT_EQ(property->value(), 1);
    EXPECT_EQ(observer->count(), 0u);
    EXPECT_TRUE(property->bindings().empty());
  }
}

TEST_F(QXRuntimePropertyTest, AReadOnlyPropertyNotAtItsDefaultTakesANewDefault) {
  const auto property = QXIntegerProperty::make("locked", QXRuntimePropertyTruthServer, 0, 1);
  // Moves the value off its default before the lock. The new default then leaves the value at 3,
  // so no refused write takes place; with the value still at 1 the same call would throw.
  property->setPlistValue(3);
  property->setReadOnly(true);
  EXPECT_NO_THROW(property->setDefaultPlistValue(2));
  EXPECT_EQ(property->defaultPlistValue(), QXPlist(2));
  EXPECT_EQ(property->plistValue(), QXPlist(3));
}

TEST_F(QXRuntimePropertyTest, ACopyKeepsEverythingButTheBindings) {
  const auto parent = QXStringProperty::make("parent", QXRuntimePropertyTruthPrivate, 0, "p");
  const auto property = QXIntegerProperty::make("p", QXRuntimePropertyTruthClient, 1, 4);
  property->setParent(parent);
  property->setPlistValue(9);
  const auto target = std::make_shared<QXKeyValueObject>("Target");
  property->bindToObject(target, "value");
  // Comes last, because the value write and the bind above would throw on a read-only property.
  property->setReadOnly(true);

  const auto copied = std::dynamic_pointer_cast<QXIntegerProperty>(property->copy());
  ASSERT_TRUE(copied);
  EXPECT_NE(copied, property);
  EXPECT_EQ(copied->identifier(), "p");
  EXPECT_EQ(copied->parent(), parent);
  EXPECT_EQ(copied->truth(), QXRuntimePropertyTruthClient);
  EXPECT_EQ(copied->storage(), 1u);
  EXPECT_EQ(copied->defaultPlistValue(), QXPlist(4));
  EXPECT_EQ(copied->plistValue(), QXPlist(9));
  EXPECT_EQ(copied->value(), 9);
  EXPECT_TRUE(copied->isReadOnly());
  EXPECT_TRUE(copied->bindings().empty());
  // The original keeps its binding; copying neither moves nor ends it.
  EXPECT_EQ(property->bindings().size(), 1u);
}

TEST_F(QXRuntimePropertyTest, EqualityBetweenAClassAndItsSubclassDependsOnTheReceiver) {
  const auto base = QXIntegerProperty::make("n", QXRuntimePropertyTruthServer, 0, 3);
  const auto sub = QXWideIntegerProperty::make<QXWideIntegerProperty>("n", QXRuntimePropertyTruthServer, 0, 3);
  const auto renamed = QXIntegerProperty::make("m", QXRuntimePropertyTruthServer, 0, 3);
  const auto other = QXIntegerProperty::make("n", QXRuntimePropertyTruthServer, 0, 4);
  ASSERT_EQ(sub->className(), "QXWideIntegerProperty");
  // The base accepts an instance of its subclass, but the subclass does not accept a plain base,
  // so isEqual is not symmetric and the order of the operands matters. A different identifier or a
  // different value makes two properties of the same class unequal.
  EXPECT_TRUE(base->isEqual(*sub));
  EXPECT_FALSE(sub->isEqual(*base));
  EXPECT_FALSE(base->isEqual(*renamed));
  EXPECT_FALSE(base->isEqual(*other));
  EXPECT_TRUE(base->isEqual(*base));
}

TEST_F(QXRuntimePropertyTest, ChangesReachObserversOnTheCallbackQueueOnly) {
  const auto property = QXIntegerProperty::make("p", QXRuntimePropertyTruthServer, 0, 0);
  const auto observer = observe(*property);
  property->setValue(1);
  EXPECT_EQ(observer->count(), 1u) << "raised on the queue: told before the write returns";

  std::thread([&] { property->setValue(2); }).join();
  EXPECT_EQ(observer->count(), 1u) << "raised elsewhere: told later";
  queue_->drain();
  EXPECT_EQ(observer->count(), 2u);

  // A freed observer is skipped; a duplicate is added once.
  auto gone = std::make_shared<testing::RecordingObserver>();
  property->addObserver(gone);
  property->addObserver(observer);
  gone.reset();
  property->setValue(3);
  // One more than before: had the second addObserver registered it twice, this would be 4.
  EXPECT_EQ(observer->count(), 3u);
}

TEST_F(QXRuntimePropertyTest, NotificationsFromFourThreadsReachObserversOnlyOnTheMainQueue) {
  const auto property = QXIntegerProperty::make("p", QXRuntimePropertyTruthServer, 0, 0);
  const auto observer = observe(*property);
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Thread 0 writes 1 to 200, thread 1 writes 1001 to 1200 and so on. No number occurs twice
      // and none equals the starting 0, so no write is dropped as equal and all 4 * 200 = 800 must
      // notify.
      for (int i = 1; i <= kPerThread; ++i) property->setValue(t * 1000 + i);
    });
  }
  for (auto& thread : threads) thread.join();
  // The workers have finished, but none of them may call an observer itself; the 800 notifications
  // wait in the queue.
  EXPECT_EQ(observer->count(), 0u);
  queue_->drain();
  EXPECT_EQ(observer->count(), 4u * kPerThread);
  // drain() runs the queued work on the calling thread, so this test's thread is the one expected.
  for (const auto& thread : observer->threads()) EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(QXRuntimePropertyTest, TheBaseClassesAnswerAbstractly) {
  const auto object = std::make_shared<QXRuntimeObject>("o");
  EXPECT_TRUE(object->plistValue().isAbsent());
  // Without an override the answer is false rather than a guess from the absent plist value.
  EXPECT_FALSE(object->isDefault());
  EXPECT_TRUE(loggedContaining("Assertion failure: NO in "));
  EXPECT_TRUE(loggedContaining(". Abstract, implement in subclass"));
  // The property base class can be made directly; it fails only when asked for its value class,
  // which gives no class and a log line.
  const auto property = QXRuntimeProperty::make<QXRuntimeProperty>("p", QXRuntimePropertyTruthServer, 0);
  EXPECT_FALSE(property->plistValueClass().has_value());
  EXPECT_TRUE(loggedContaining("Must override plistValueClass in subclass"));
}

TEST(QXDictionaryDiffTest, DifferencesAreReportedWhereBothSidesHoldAKey) {
  using D = QXPlistDictionary;
  struct Case {
    const char* name;
    D a, b;
    std::optional<D> expected;
  };
  // No difference gives nullopt, not an empty dictionary, and keys held by one side only are
  // ignored. Nested dictionaries are compared key by key and the result keeps their nesting, but a
  // dictionary against a number is reported as one text. A nested dictionary without differences
  // leaves no entry beside a sibling that differs.
  const std::vector<Case> cases = {
      {"equal", D{{"a", 1}, {"n", D{{"x", "t"}}}}, D{{"a", 1}, {"n", D{{"x", "t"}}}}, std::nullopt},
      {"keys on one side only", D{{"a", 1}}, D{{"b", 2}}, std::nullopt},
      {"both empty", D{}, D{}, std::nullopt},
      {"a value differs", D{{"a", 1}}, D{{"a", 2}}, D{{"a", "dict1: 1 != dict2: 2"}}},
      {"a nested value differs", D{{"n", D{{"x", 1}}}}, D{{"n", D{{"x", 2}}}},
       D{{"n", D{{"x", "dict1: 1 != dict2: 2"}}}}},
      {"a dictionary against a number", D{{"n", D{{"x", 1}}}}, D{{"n", 3}}, D{{"n", "dict1: {x = 1; } != dict2: 3"}}},
      {"nested equal, sibling differs", D{{"n", D{{"x", 1}}}, {"s", "a"}}, D{{"n", D{{"x", 1}}}, {"s", "b"}},
       D{{"s", "dict1: a != dict2: b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dictionaryByDiffing(c.a, c.b), c.expected);
  }
}

}  // namespace
}  // namespace app::runtime_system
