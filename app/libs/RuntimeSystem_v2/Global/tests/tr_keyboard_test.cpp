// The keyboard node's key-map cache: empty maps, writes, changes from elsewhere, and readers on
// other threads while the main queue refills it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_entity_environment.h"
#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global_environment.h"

namespace app::runtime_system::tree_test {
namespace {

// Checks when the keyboard node answers from its cached key map and when it goes back to the
// store. A successful read fills the cache, the node's own write empties it at once, and a write
// through another node replaces it only when the change arrives over the main queue. The tests use
// keymapCache() to see what is held, because keymap() may itself load and fill it.
std::shared_ptr<TRRuntimeKeymap> keymapOf(std::string code, std::string text) {
  return std::make_shared<TRRuntimeKeymap>(TRKeyMapping{{std::move(code), std::move(text)}}, TRKeyMapping{});
}

std::optional<std::string> normalText(const std::shared_ptr<TRRuntimeKeymap>& keymap, std::uint64_t code) {
  return keymap ? keymap->normalKeyForKeyCode(code) : std::nullopt;
}

TEST_F(TreeTest, AKeymapWithoutNormalKeysReadsAsNoneOnEveryRead) {
  auto& keyboard = *root->keyboard();
  setJSON("keyboard.keymap", R"({"normalMapping":{},"shiftMapping":{"0":"A"}})");
  EXPECT_EQ(keyboard.keymap(), nullptr);
  EXPECT_EQ(keyboard.keymap(), nullptr);
  EXPECT_EQ(countOf(log.messages(), "Failed to acquire keymap: "), 2u) << "a failed load is tried again";
}

TEST_F(TreeTest, SettingAKeymapClearsTheCacheBeforeTheChangeArrives) {
  auto& keyboard = *root->keyboard();
  // Fills the cache first; otherwise the null cache after the write would prove nothing.
  ASSERT_NE(keyboard.keymap(), nullptr) << "the store's default key map";
  keyboard.setKeymap(keymapOf("0", "q"));
  EXPECT_EQ(keyboard.keymapCache(), nullptr);
  EXPECT_EQ(normalText(keyboard.keymap(), 0), "q") << "read from the store";
}

TEST_F(TreeTest, AKeymapWrittenElsewhereIsCachedOnceItsChangeArrives) {
  auto& keyboard = *root->keyboard();
  const auto before = keyboard.keymap();
  // A second node over the same core: its write reaches the shared store, but not the first node's
  // cache.
  const auto other = TRKeyboardSystem::initWithCore(root->core(), root->context());
  other->setKeymap(keymapOf("12", "z"));
  EXPECT_EQ(keyboard.keymapCache(), before) << "not before the change";
  EXPECT_TRUE(drainUntil([&] { return normalText(keyboard.keymapCache(), 12) == "z"; }));
}

TEST_F(TreeTest, KeyCodesReadOnAWorkerWhileTheMainQueueRefills) {
  // Binds the static TRKeyboard lookups to this test's tree.
  const TRScopedEntityEnvironment bound(std::make_shared<TRGlobalEntityEnvironment>(*root));
  auto& keyboard = *root->keyboard();
  keyboard.setKeymap(keymapOf("4", "h"));
  ASSERT_EQ(TRKeyboard::keyCodeForDisplayString("H"), 4);

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::uint16_t code = TRKeyboard::keyCodeForDisplayString("h");
      // 4 and 5 come from the two maps written below, and no code is accepted too. Anything else
      // is counted as wrong.
      if (code != 4 && code != 5 && code != kTRNoKeyCode) wrong.fetch_add(1);
    }
  });
  for (int round = 0; round < 20; ++round) {
    // Even rounds write 5 and odd rounds 4, so the last round, 19, leaves 4.
    keyboard.setKeymap(keymapOf(round % 2 == 0 ? "5" : "4", "h"));
    queue->drain();
  }
  // Set before the join, since the reader loops until it sees the flag.
  stop.store(true);
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  // A reader may have cached the map of a moment before a write; the write's change replaces it.
  EXPECT_TRUE(drainUntil([&] { return normalText(keyboard.keymapCache(), 4) == "h"; }));
  EXPECT_EQ(TRKeyboard::keyCodeForDisplayString("h"), 4);
}

}  // namespace
}  // namespace app::runtime_system::tree_test
