// The center over a real state tree, keymaps from the system's xkb data and the manual main
// queue's virtual clock.
#include "app/libs/Keyboard/Server/tr_keyboard_center.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/libs/Keyboard/Common/qx_key_code.h"
#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"
#include "framework/Networking/Connectivity/qx_host.h"

namespace app::keyboard {
namespace {

using runtime_system::tree_test::TreeTest;
namespace tis = platform::textinputsources;
using namespace std::chrono_literals;

// The keyboard node's keys in the order their writes reach the node's observers.
class KeyboardWriteJournal final : public runtime_system::QXCoreStateSystemKeypathObserver {
 public:
  // Keeps repeats and arrival order, so a test can compare the whole sequence of writes.
  void systemDidChangeKeypath(runtime_system::QXCoreStateSystem&, const std::string& keypath) override {
    keys.push_back(keypath);
  }
  std::vector<std::string> keys;
};

class KeyboardCenterTest : public TreeTest {
 protected:
  // The hooks capture the fixture and read its members on each call, so a test can change
  // `layoutName` after the center is made and the next lookup sees it. The center must therefore
  // not use them once the fixture is gone.
  std::shared_ptr<TRKeyboardCenter> makeCenter() {
    TRKeyboardCenterEnvironment environment;
    environment.mainQueue = queue;
    environment.keyboard = [this] { return root->keyboard(); };
    // An unset name stands for a failed layout lookup and yields a null layout.
    environment.currentLayout = [this] { return layoutName ? tis::KeyboardLayout::fromNames(*layoutName) : nullptr; };
    environment.layoutType = [] { return tis::kLayoutTypeISO; };
    environment.keyRepeat = [] { return tis::KeyRepeat{0.3, 0.025}; };
    environment.notificationCenter = &notifications;
    // Keeps the callback instead of watching the system, so a test reports a layout change by
    // calling `layoutChanged` itself.
    environment.watchLayout = [this](std::function<void()> changed) {
      layoutChanged = std::move(changed);
      return std::unique_ptr<tis::LayoutWatch>();
    };
    environment.sink = log.sink();
    return TRKeyboardCenter::make(std::move(environment));
  }
  std::optional<std::string> layoutName = "us";
  platform::foundation::NotificationCenter notifications;
  std::function<void()> layoutChanged;
};

TEST_F(KeyboardCenterTest, KeymapsShowWhatEachKeyTypes) {
  auto center = makeCenter();
  const struct {
    const char* layout;
    const char* usage;
    const char* normal;
    const char* shifted;
  } cases[] = {
      {"us", "4", "a", "A"},
      {"us", "40", "\u21A9", "\u21A9"},
      {"us", "0", "FN", "FN"},
      {"us", "89", "Pad 1", nullptr},  // Mac code 83, keypad 1
      {"us", "58", "\u2460", "\u2460"},
      {"us", "227", "\u2318", "\u2318"},
      {"fr", "4", "q", "Q"},
      {"fr", "20", "a", "A"},
  };
  for (const auto& c : cases) {
    // Usages name key positions, not letters: usage 4 types "a" with the us layout and "q" with
    // the fr one.
    layoutName = c.layout;
    const auto normal = center->__generateKeymappingForCurrentInputSourceWithModifier(0);
    const auto shifted = center->__generateKeymappingForCurrentInputSourceWithModifier(kQXShiftFlag);
    ASSERT_TRUE(normal && shifted);
    EXPECT_EQ(normal->at(c.usage), c.normal) << c.layout << " " << c.usage;
    // A null `shifted` marks a case whose shifted text is not checked, as for keypad 1.
    if (c.shifted) {
      EXPECT_EQ(shifted->at(c.usage), c.shifted) << c.layout << " " << c.usage;
    }
  }
  EXPECT_FALSE(TRKeyboardCenter::__isKeyCodeSpecial(231));
  EXPECT_EQ(TRKeyboardCenter::__specialKeyCodesToDisplayStringsMapping().size(), 46u);
  EXPECT_FALSE(TRKeyboardCenter::__isKeyCodeNumPad(71));
  EXPECT_FALSE(TRKeyboardCenter::__isKeyCodeNumPad(76));
}

TEST_F(KeyboardCenterTest, NothingAtLaunchEverythingOnAChangeTheKeymapASecondAfterAConnect) {
  const auto keymapBefore = storedJSON("keyboard.keymap"), layoutBefore = storedJSON("keyboard.layout");
  auto center = makeCenter();
  // Five virtual seconds are well past the one-second delay used after a connect, so an update
  // scheduled at creation would have run by now.
  queue->advance(5s);
  EXPECT_EQ(storedJSON("keyboard.keymap"), keymapBefore);
  EXPECT_EQ(storedJSON("keyboard.layout"), layoutBefore);

  const auto journal = std::make_shared<KeyboardWriteJournal>();
  root->keyboard()->addObserver(journal);
  ASSERT_TRUE(layoutChanged);
  layoutChanged();
  EXPECT_EQ(root->keyboard()->layout(), tis::kLayoutTypeISO);
  ASSERT_TRUE(root->keyboard()->keymap());
  EXPECT_EQ(root->keyboard()->keyRepeatDelay(), 0.3f);
  EXPECT_EQ(root->keyboard()->keyRepeatInterval(), 0.025f);
  // The node holds the new values as soon as `layoutChanged` returns, but its observers hear of
  // them later, so the queue is drained until four writes have arrived.
  ASSERT_TRUE(drainUntil([&] { return journal->keys.size() >= 4; })) << journal->keys.size();
  EXPECT_EQ(journal->keys, (std::vector<std::string>{"layout", "keymap", "keyRepeatDelay", "keyRepeatInterval"}));
  root->keyboard()->removeObserver(journal);

  // Changing the name alone reports nothing to the center; only the notification below makes it
  // look again.
  layoutName = "fr";
  notifications.postNotificationName(std::string(framework::networking::connectivity::QXHostDidConnectNotification));
  // Tests both sides of the one-second delay: at 999 ms usage 4 still types the us "a", and one
  // millisecond later the fr "q".
  queue->advance(999ms);
  EXPECT_EQ(root->keyboard()->keymap()->normalMapping()->at("4"), "a");
  queue->advance(1ms);
  EXPECT_EQ(root->keyboard()->keymap()->normalMapping()->at("4"), "q");

  // A failed lookup leaves the stored map as it was.
  layoutName.reset();
  layoutChanged();
  EXPECT_EQ(root->keyboard()->keymap()->normalMapping()->at("4"), "q");
  EXPECT_GE(log.count("Couldn't determine keyboard layout"), 1u);

  // A delayed update after the center is gone does nothing.
  layoutName = "us";
  notifications.postNotificationName(std::string(framework::networking::connectivity::QXHostDidConnectNotification));
  // The center goes while its update is still waiting on the queue. Had that update run, the us
  // layout would have turned usage 4 back into "a", so the "q" below proves that nothing was
  // written.
  center.reset();
  queue->advance(2s);
  EXPECT_EQ(root->keyboard()->keymap()->normalMapping()->at("4"), "q");
}

}  // namespace
}  // namespace app::keyboard
