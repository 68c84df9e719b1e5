/*
 * Checks the two-way binding between a runtime property and a key of a key-value object: which
 * side is copied first, that a change is not echoed, which thread applies it and how a binding
 * ends. Writes come from the test thread, which counts as the main one, or from a joined worker,
 * whose change waits in the fixture's manual queue until drain(). The target's write counter and
 * the property's observer would reveal an echo, and the recorded log lines show refused or ended
 * bindings.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "app/libs/RuntimeSystem_v2/Foundation/Property/Collections/qx_collection_property.h"
#include "app/libs/RuntimeSystem_v2/Foundation/Property/Values/qx_value_properties.h"
#include "app/libs/RuntimeSystem_v2/Foundation/Property/qx_runtime_property_bind.h"
#include "app/libs/RuntimeSystem_v2/Foundation/tests/runtime_fixture.h"

namespace app::runtime_system {
namespace {

using testing::RuntimeTest;

// A target with an integer key that counts its writes, and a text key.
class Target final : public QXKeyValueObject {
 public:
  Target() : QXKeyValueObject("Target") {
    declareProperty(
        "name",
        [this] {
          std::lock_guard held(lock_);
          return std::optional<QXCoreValue>(name_);
        },
        [this](const QXCoreValue& value) {
          std::lock_guard held(lock_);
          if (const auto* text = std::get_if<std::string>(&value)) name_ = *text;
        });
    declareProperty(
        "level", [this] { return std::optional<QXCoreValue>(level_.load()); },
        [this](const QXCoreValue& value) {
          if (const auto* number = std::get_if<std::int64_t>(&value)) level_ = *number;
          // Counts a write even when the value is no integer or equals the old one, so an echo of
          // the same number would still show.
          ++writes_;
        });
  }
  std::int64_t level() const { return level_; }
  int writes() const { return writes_; }
  // Goes through the key instead of storing to level_ directly, so that a binding learns of the
  // change.
  void setLevel(std::int64_t level) { setValueForKey(level, "level"); }
  std::string name() const {
    std::lock_guard held(lock_);
    return name_;
  }

 private:
  std::atomic<std::int64_t> level_ = 0;
  std::atomic<int> writes_ = 0;
  // Guards name_ alone; level_ and writes_ are atomic and need no lock.
  mutable std::mutex lock_;
  std::string name_;
};

class QXRuntimePropertyBindTest : public RuntimeTest {
 protected:
  // Starts at 3 while the target's level starts at 0, so the first copy shows which side wins.
  std::shared_ptr<QXIntegerProperty> property_ =
      QXIntegerProperty::make("level", QXRuntimePropertyTruthServer, 0, 3);
  std::shared_ptr<Target> target_ = std::make_shared<Target>();
};

TEST_F(QXRuntimePropertyBindTest, BindingCopiesThePropertyFirstThenKeepsBothSidesEqualWithoutEcho) {
  property_->bindToObject(target_, "level");
  EXPECT_EQ(target_->level(), 3);
  EXPECT_EQ(target_->writes(), 1);
  // Attached after the bind, so the counts below cover later changes only.
  const auto observer = observe(*property_);

  property_->setValue(4);
  EXPECT_EQ(target_->level(), 4);
  EXPECT_EQ(target_->writes(), 2);
  EXPECT_EQ(observer->count(), 1u) << "the copy to the target does not come back";

  target_->setLevel(9);
  EXPECT_EQ(property_->value(), 9) << "on the main thread, before the setter returns";
  // The writes so far are the bind's copy of 3, the property's 4 and setLevel(9) itself; an echo
  // would make a fourth.
  EXPECT_EQ(target_->writes(), 3) << "the property's change does not go back to the target";
  queue_->drain();
  EXPECT_EQ(observer->count(), 2u);
}

TEST_F(QXRuntimePropertyBindTest, TextTravelsBothWays) {
  const auto name = QXStringProperty::make("name", QXRuntimePropertyTruthServer, 0, "first");
  name->bindToObject(target_, "name");
  EXPECT_EQ(target_->name(), "first");
  target_->setValueForKey(std::string("second"), "name");
  EXPECT_EQ(name->value(), QXPlist("second"));
  name->setValue("third");
  EXPECT_EQ(target_->name(), "third");
}

TEST_F(QXRuntimePropertyBindTest, ATargetChangeOnAWorkerIsAppliedOnTheMainQueue) {
  property_->bindToObject(target_, "level");
  std::thread([&] { target_->setLevel(7); }).join();
  // The worker has finished, but its change is only queued, so the property still holds the 3 it
  // was bound with.
  EXPECT_EQ(property_->value(), 3);
  queue_->drain();
  EXPECT_EQ(property_->value(), 7);
  // One write from the bind and one from the worker: applying 7 to the property sends nothing
  // back.
  EXPECT_EQ(target_->writes(), 2);

  // A property change raised on a worker reaches the target on the main queue.
  std::thread([&] { property_->setValue(8); }).join();
  EXPECT_EQ(target_->level(), 7);
  queue_->drain();
  EXPECT_EQ(target_->level(), 8);
}

TEST_F(QXRuntimePropertyBindTest, ADuplicateBindIsLoggedAndUnbindingEndsTheBinding) {
  property_->bindToObject(target_, "level");
  property_->bindToObject(target_, "level");
  const std::string key = QXRuntimeProperty::keyToBindToObject(*target_, "level");
  EXPECT_EQ(key, "Target:" + framework::foundation::addressText(target_.get()) + ".level");
  EXPECT_TRUE(logged("bind already in place for: " + key));
  EXPECT_EQ(property_->bindings().size(), 1u);
  // The second bind does not copy the value again; a second copy would make this 2.
  EXPECT_EQ(target_->writes(), 1);

  property_->unbindObject(*target_, "level");
  EXPECT_TRUE(property_->bindings().empty());
  property_->setValue(5);
  target_->setLevel(6);
  queue_->drain();
  // Each side keeps its own last write, 6 here and 5 in the property, even after the queue has
  // run.
  EXPECT_EQ(target_->level(), 6);
  EXPECT_EQ(property_->value(), 5);
  EXPECT_FALSE(logged("nothing to unbind"));
}

TEST_F(QXRuntimePropertyBindTest, AFreedTargetEndsTheBindingWithOneLine) {
  property_->bindToObject(target_, "level");
  // Taken while the target is alive, because the key contains its address.
  const std::string key = QXRuntimeProperty::keyToBindToObject(*target_, "level");
  // Drops the fixture's reference. The binding must not own the target, or it would live on and
  // the line expected below would not be logged.
  target_.reset();
  property_->setValue(5);
  property_->setValue(6);
  queue_->drain();
  EXPECT_TRUE(property_->bindings().empty());
  // Two property writes follow the release, yet the loss is logged once, because the binding is
  // removed when it is noticed.
  EXPECT_EQ(log_.count("target of binding " + key + " is gone, binding ended"), 1u);
  EXPECT_EQ(log_.lines().size(), 1u);
}

TEST_F(QXRuntimePropertyBindTest, ATargetChangeRefusedByAReadOnlyPropertyIsLoggedNotThrown) {
  property_->bindToObject(target_, "level");
  // Set after the bind, because binding a property that is already read-only throws.
  property_->setReadOnly(true);
  EXPECT_NO_THROW(target_->setLevel(5));
  std::thread([&] { target_->setLevel(6); }).join();
  EXPECT_NO_THROW(queue_->drain());
  EXPECT_EQ(property_->value(), 3);
  // One line for the 5 written on this thread and one for the 6 that drain() applies; neither
  // refusal ends the binding.
  EXPECT_EQ(log_.count("QXRuntimeProperty " + property_->description() + " is readonly"), 2u);
  ASSERT_EQ(property_->bindings().size(), 1u);
  EXPECT_TRUE(property_->bindings().begin()->second->bound());
}

TEST_F(QXRuntimePropertyBindTest, OnlyValuePropertiesHaveATypedValueToBind) {
  const auto array = QXArrayProperty::make("a", QXRuntimePropertyTruthServer, 0,
                                           QXRuntimeClass::plist(QXPlistClass::Number));
  array->bindToObject(target_, "level");
  EXPECT_TRUE(loggedContaining(". must only bind to concrete subclass of QXRuntimeProperty"));
  EXPECT_EQ(target_->writes(), 0);
  // The refused bind left no link in this direction either, so the array stays without a value.
  target_->setLevel(2);
  EXPECT_FALSE(array->value().has_value());
}

}  // namespace
}  // namespace app::runtime_system
