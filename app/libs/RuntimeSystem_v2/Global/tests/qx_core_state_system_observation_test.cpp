/*
 * Follows changes from the store to observers and, through bindings, to a property of another
 * object and back. Some tests inject a keypath into the core with change(), which needs no more
 * than a drain; others write to the store and wait with drainUntil(), because those changes come
 * from a subscriber thread. To show that a store change is not delivered, or not delivered twice,
 * a test calls settle() first. The test thread plays the main thread by draining the queue itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_sync_property_bind.h"
#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_system.h"
#include "app/libs/RuntimeSystem_v2/Global/qx_core_system_observer_info.h"
#include "app/libs/RuntimeSystem_v2/Global/qx_key_value_observable.h"
#include "app/libs/RuntimeSystem_v2/Global/tests/node_fixture.h"

namespace app::runtime_system {
namespace {

using test_support::NodeTest;

// Needs no lock, because calls arrive while the test thread drains the queue and are read on that
// same thread.
class Recorder final : public QXCoreStateSystemKeypathObserver {
 public:
  void systemDidChangeKeypath(QXCoreStateSystem& system, const std::string& keypath) override {
    calls.emplace_back(system.prefix(), keypath);
  }
  std::vector<std::pair<std::string, std::string>> calls;
};

using Calls = std::vector<std::pair<std::string, std::string>>;

// A view controller's property as the binding sees it; written from any thread.
class Controller final : public QXKeyValueObject {
 public:
  // The setter counts its calls, so writes() includes both the test's own changes and those the
  // binding makes. The lambdas capture this, so the object must stay where it was built.
  Controller() : QXKeyValueObject("ConnectionViewController") {
    declareProperty(
        "officeMode", [this] { return std::optional<QXCoreValue>(officeMode_.load()); },
        [this](const QXCoreValue& value) {
          officeMode_ = std::get<bool>(value);
          ++writes_;
        });
  }
  void setOfficeMode(bool value) { setValueForKey(value, "officeMode"); }
  bool officeMode() const { return officeMode_; }
  int writes() const { return writes_; }

 private:
  // Atomic because a worker thread runs the setter in one test while the class is otherwise used
  // from the test thread.
  std::atomic<bool> officeMode_{false};
  std::atomic<int> writes_{0};
};

class ObservationTest : public NodeTest {
 protected:
  // Runs one change through the state object and the record, both main-queue hops.
  void change(const std::string& keypath) {
    // Takes the store's snake_case keypath and writes no value, so only the delivery is exercised.
    core->keypathChanged(keypath);
    queue->drain();
  }
  // Every store change made so far has been delivered once this sentinel write is heard.
  void settle() {
    // Works because changes are delivered in the order they were made: once the last one is heard,
    // the earlier ones have been too.
    const auto user = node<test_support::UserNode>();
    const auto sentinel = std::make_shared<Recorder>();
    user->addObserver(sentinel, "name");
    // The counter makes each name new ("settle 1", "settle 2"), so that every call is a real
    // change of the stored value.
    user->setName("settle " + std::to_string(++settles_));
    ASSERT_TRUE(drainUntil([&] { return !sentinel->calls.empty(); }));
    user->removeObserver(sentinel, "name");
  }
  int settles_ = 0;
};

TEST_F(ObservationTest, ADuplicateRegistrationIsHeldAndCalledOnce) {
  const auto screen = node<test_support::ScreenNode>();
  const auto observer = std::make_shared<Recorder>();
  screen->addObserver(observer, "selectedScreenIndex");
  screen->addObserver(observer, "selectedScreenIndex");
  // Checks the held records as well as the calls, since a second record could be hidden by a
  // delivery that filters duplicates.
  EXPECT_EQ(screen->observers().size(), 1u);
  change("screen.selected_screen_index");
  EXPECT_EQ(observer->calls, (Calls{{"screen", "selectedScreenIndex"}}));
}

TEST_F(ObservationTest, RemovingOneOfTwoKeysKeepsTheOther) {
  const auto connectivity = node<test_support::ConnectivityNode>();
  const auto observer = std::make_shared<Recorder>();
  connectivity->addObserver(observer, "officeMode");
  connectivity->addObserver(observer, "tcpPort");
  // Both registrations belong to the same observer, so removal has to match on the key as well as
  // the observer.
  connectivity->removeObserver(observer, "officeMode");
  change("connectivity.office_mode");
  change("connectivity.tcp_port");
  EXPECT_EQ(observer->calls, (Calls{{"connectivity", "tcpPort"}}));
}

// In the third case the prefix "workspace.recent_apps" has 21 characters, so 22 are cut and
// "launch_app_request" remains. The second case has the same change seen from the parent node,
// where the branch name stays and is camel-cased too.
TEST_F(ObservationTest, WholeNodeObserversHearRelativeCamelCaseKeypaths) {
  struct Case {
    const char* prefix;
    const char* changed;
    const char* heard;
  } cases[] = {
      {"drawing", "drawing.pressure.smoothing_factor", "pressure.smoothingFactor"},
      {"workspace", "workspace.recent_apps.launch_app_request", "recentApps.launchAppRequest"},
      {"workspace.recent_apps", "workspace.recent_apps.launch_app_request", "launchAppRequest"},
      // The bare prefix has no key after it and arrives whole.
      {"drawing.pressure", "drawing.pressure", "drawing.pressure"},
  };
  for (const auto& c : cases) {
    const auto system = QXCoreStateSystem::initWithCore(core, c.prefix, {queue, log.sink()});
    const auto observer = std::make_shared<Recorder>();
    system->addObserver(observer);
    change(c.changed);
    EXPECT_EQ(observer->calls, (Calls{{c.prefix, c.heard}})) << c.prefix << " " << c.changed;
    system->removeObserver(observer);
  }
}

TEST_F(ObservationTest, AStoreWriteReachesAKeyObserverOnTheMainQueue) {
  const auto pressure = node<test_support::PressureNode>();
  const auto drawing = node<test_support::DrawingNode>();
  const auto keyObserver = std::make_shared<Recorder>();
  const auto nodeObserver = std::make_shared<Recorder>();
  pressure->addObserver(keyObserver, "smoothingFactor");
  // A whole-node observer on "drawing" also hears changes in the branch below it, although
  // "drawing.pressure" is served by another node object.
  drawing->addObserver(nodeObserver);
  pressure->setSmoothingFactor(0.5f);
  EXPECT_TRUE(keyObserver->calls.empty()) << "nothing runs off the main queue";
  // Waits for both observers, since stopping at the first could leave the other's delivery still
  // pending.
  ASSERT_TRUE(drainUntil([&] { return !keyObserver->calls.empty() && !nodeObserver->calls.empty(); }));
  EXPECT_EQ(keyObserver->calls, (Calls{{"drawing.pressure", "smoothingFactor"}}));
  EXPECT_EQ(nodeObserver->calls, (Calls{{"drawing", "pressure.smoothingFactor"}}));
}

TEST_F(ObservationTest, AReleasedObserverHearsNothingAndIsPrunedByTheNextMiss) {
  const auto screen = node<test_support::ScreenNode>();
  auto released = std::make_shared<Recorder>();
  const std::weak_ptr<Recorder> watch = released;
  const auto kept = std::make_shared<Recorder>();
  screen->addObserver(released, "selectedScreenIndex");
  screen->addObserver(kept, "selectedScreenIndex");
  released.reset();
  EXPECT_TRUE(watch.expired()) << "the record holds its observer weakly";
  change("screen.selected_screen_index");
  EXPECT_EQ(kept->calls.size(), 1u);
  // Delivery skips the dead observer but leaves its record in place.
  EXPECT_EQ(screen->observers().size(), 2u) << "kept until a prune";

  // The kept observer is real but the key is not registered, so the removal finds no match. That
  // miss prunes the expired record, taking the count from 2 to 1, and the kept registration
  // survives.
  screen->removeObserver(kept, "noSuchKey");
  EXPECT_EQ(log.count("Unexpectedly did not find observer for keypath: noSuchKey, running prune to clear nil "
                      "observers out"),
            1u);
  EXPECT_EQ(screen->observers().size(), 1u);
  const auto stranger = std::make_shared<Recorder>();
  // Removal without a key logs a different line when it misses. Nothing has expired this time, so
  // the count stays at 1.
  screen->removeObserver(stranger);
  EXPECT_EQ(log.count("Unexpectedly did not find observer, running prune to clear nil observers out"), 1u);
  EXPECT_EQ(screen->observers().size(), 1u);
}

TEST_F(ObservationTest, TheOfficeModeBindingKeepsBothSidesEqual) {
  const auto connectivity = node<test_support::ConnectivityNode>();
  connectivity->setOfficeMode(true);
  // Flushes the change caused by this first write, so that it cannot arrive after the binding is
  // made and blur what the binding did.
  settle();
  const auto controller = std::make_shared<Controller>();
  connectivity->bindKeypath("officeMode", controller, "officeMode");
  EXPECT_TRUE(controller->officeMode()) << "the stored value is copied at once";

  controller->setOfficeMode(false);
  EXPECT_FALSE(connectivity->officeMode()) << "a main-thread change is written at once";
  // The write comes back from the store as a change; once it has been delivered, the controller
  // must still hold false.
  settle();
  EXPECT_FALSE(controller->officeMode());

  // Writes through the core, past both bound sides, so the controller can learn of it only through
  // the store's change.
  core->setBOOL(true, "connectivity.office_mode");
  ASSERT_TRUE(drainUntil([&] { return controller->officeMode(); }));

  const std::string key = QXCoreStateSystem::keyToBindToObject(*controller, "officeMode");
  EXPECT_TRUE(key.starts_with("ConnectionViewController:0x")) << key;
  EXPECT_TRUE(key.ends_with(".officeMode")) << key;
  // The binding key is made from the controller and its property, not from the node's key. Binding
  // another node key to the same property is therefore refused, and the first binding stays.
  connectivity->bindKeypath("tcpPort", controller, "officeMode");
  EXPECT_EQ(log.count("bind already in place for: " + key), 1u);
  EXPECT_EQ(connectivity->bindings().size(), 1u);

  connectivity->unbindObject(controller, "officeMode");
  EXPECT_TRUE(connectivity->bindings().empty());
  for (const auto& line : log.messages()) {
    EXPECT_FALSE(line.starts_with("nothing to unbind")) << "the binding was bound: ending it is no warning";
  }
  // The store goes to false while the controller holds true, so a leftover observer would show up
  // as a changed value.
  core->setBOOL(false, "connectivity.office_mode");
  settle();
  EXPECT_TRUE(controller->officeMode()) << "unbound";
}

TEST_F(ObservationTest, BindingTwiceOrUnbindingTwiceLogsAndChangesNothing) {
  const auto connectivity = node<test_support::ConnectivityNode>();
  const auto controller = std::make_shared<Controller>();
  // Made directly, not through the node, so that the test holds the binding and can end it twice.
  const auto binding = QXCoreStateSyncPropertyBind::bindKeypath("officeMode", connectivity, controller, "officeMode");
  EXPECT_TRUE(binding->bound());
  binding->unbindObject(controller);
  EXPECT_FALSE(binding->bound());
  // Ending the binding must undo both directions: the node's observer is checked here, the
  // controller's observation by the write at the end.
  EXPECT_TRUE(connectivity->observers().empty());
  binding->unbindObject(controller);
  const auto lines = log.messages();
  // Matches only the start of the line, because the address that follows differs from run to run.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("nothing to unbind for <ConnectionViewController: 0x"); }),
            1);
  controller->setOfficeMode(true);
  EXPECT_FALSE(connectivity->officeMode()) << "no observation left";
}

TEST_F(ObservationTest, AWorkerChangeIsAppliedOnTheMainQueueAndComesBackOnce) {
  const auto connectivity = node<test_support::ConnectivityNode>();
  const auto controller = std::make_shared<Controller>();
  connectivity->bindKeypath("officeMode", controller, "officeMode");
  // Taken after binding, so the initial copy into the controller is not counted.
  const int before = controller->writes();
  std::thread worker([&] { controller->setOfficeMode(true); });
  worker.join();
  // Starts as true so that the false expected below must come from the store and not from an
  // untouched variable.
  bool stored = true;
  ASSERT_EQ(sorvik_runtime_get_bool(core->runtime(), "connectivity.office_mode", &stored).code, SorvikResultSuccess);
  EXPECT_FALSE(stored) << "not before the main queue runs";
  queue->drain();
  EXPECT_TRUE(connectivity->officeMode());
  // The two writes are the worker's own setter call and the store's change coming back.
  ASSERT_TRUE(drainUntil([&] { return controller->writes() == before + 2; }));
  // Gives a third write the chance to arrive; without this wait an endless echo between the two
  // sides could go unnoticed.
  settle();
  EXPECT_EQ(controller->writes(), before + 2) << "the store's change comes back once";
  EXPECT_TRUE(controller->officeMode());
}

}  // namespace
}  // namespace app::runtime_system
