// Writes that the store file could not hold are refused before anything is stored or sent, by
// every way of writing into a store; afterwards the store still flushes, and the file opens again
// with every value written before.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sorvik_utils/json/value.h"
#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_runtime/sorvik_runtime_core/store.h"
#include "sorvik_runtime/sorvik_runtime_core/tests/storage_kinds.h"

namespace sorvik_runtime_core::store {
namespace {

using kv_db::error::Error;
using kv_db::testing::TempDir;
using testing::P;
using testing::T;

// Builds the text of depth nested empty arrays: arrays(2) gives "[[]]". Its length is twice the
// depth.
std::string arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// Builds the same nesting as a parsed value. The innermost array is already level one, so the loop
// wraps it depth - 1 times: nested_value(3) wraps twice and prints as "[[[]]]".
sorvik_utils::json::Value nested_value(int depth) {
  sorvik_utils::json::Value v = sorvik_utils::json::Array{};
  for (int i = 1; i < depth; ++i) v = sorvik_utils::json::Array{std::move(v)};
  return v;
}

// Turns a success into "<stored>", so a write that should have been refused shows up as a readable
// mismatch against the expected refusal text.
template <typename R>
std::string error_text(const R& result) {
  return result ? std::string("<stored>") : result.error().text();
}

// The values a user had before the refused write.
void write_earlier_values(inner_store::Store& store) {
  ASSERT_TRUE(store.set_value_for_key<std::string>("user.name", "Zo\xC3\xAB", P));
  ASSERT_TRUE(store.set_value_for_key<std::uint32_t>("video.rate_control_storage.home", 3000, P));
  ASSERT_TRUE(store.set_raw_value_for_key("workspace.frame", R"({"x":1.0,"y":2.0})", P));
}

// Compares the raw stored bytes, so the name must come back with its JSON quotes and the frame
// with its original number spelling.
void expect_earlier_values(const inner_store::Store& store) {
  EXPECT_EQ(store.raw_value_for_key("user.name", P).value_or(""), "\"Zo\xC3\xAB\"");
  EXPECT_EQ(store.raw_value_for_key("video.rate_control_storage.home", P).value_or(""), "3000");
  EXPECT_EQ(store.raw_value_for_key("workspace.frame", P).value_or(""), R"({"x":1.0,"y":2.0})");
}

TEST(StoreWriteRefusals, ARefusedWriteLeavesAFileThatOpensWithEveryEarlierValue) {
  struct Case {
    const char* what;
    std::function<std::string(inner_store::Store&)> write;  // the refusal's text
    std::string refusal;
  };
  // The lone bytes are malformed on purpose: 0xEB and 0xE9 announce a three-byte UTF-8 sequence
  // that never follows, and 0xFF occurs nowhere in UTF-8. In the keypath refusals the bad byte
  // appears as EF BF BD, the replacement character. For the raw nesting case, the prefix
  // {"x":1.0,"z": is 13 characters long, so the 126th bracket, which opens level 127 counting the
  // object, sits at column 139.
  const std::vector<Case> cases{
      {"text that is not UTF-8, typed",
       [](auto& s) { return error_text(s.template set_value_for_key<std::string>("user.name", "Zo\xEB", P)); },
       "error serializing data: the value for user.name holds text that is not valid UTF-8"},
      {"text that is not UTF-8, temporary",
       [](auto& s) { return error_text(s.template set_value_for_key<std::string>("user.email", "\xFF", T)); },
       "error serializing data: the value for user.email holds text that is not valid UTF-8"},
      {"keypath that is not UTF-8, typed",
       [](auto& s) {
         return error_text(s.template set_value_for_key<std::uint32_t>("video.rate_control_storage.caf\xE9", 5, P));
       },
       "error serializing data: the keypath \"video.rate_control_storage.caf\xEF\xBF\xBD\" is not valid UTF-8"},
      {"keypath that is not UTF-8, raw",
       [](auto& s) { return error_text(s.set_raw_value_for_key("caf\xE9", "1", P)); },
       "error serializing data: the keypath \"caf\xEF\xBF\xBD\" is not valid UTF-8"},
      {"keypath that is not UTF-8, stored as written",
       [](auto& s) { return error_text(s.store_and_notify("caf\xE9", "1", P)); },
       "error serializing data: the keypath \"caf\xEF\xBF\xBD\" is not valid UTF-8"},
      {"a value one level deeper than the file holds, raw",
       [](auto& s) { return error_text(s.set_raw_value_for_key("workspace.frame", R"({"x":1.0,"z":)" + arrays(126) + "}", P)); },
       "error deserializing data: recursion limit exceeded at line 1 column 139; data str repr: {\"x\":1.0,\"z\":" +
           arrays(126) + "}"},
      {"a value one level deeper than the file holds, typed",
       [](auto& s) { return error_text(s.template set_value_for_key<sorvik_utils::json::Value>("debug.tree", nested_value(127), P)); },
       "error serializing data: the value for debug.tree nests more than 126 arrays and objects: recursion limit "
       "exceeded"},
  };
  // Each case gets its own directory and store, so no refusal can lean on what an earlier case
  // left behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto path = dir / "state.json";
    {
      auto store = StateStore::open(path);
      ASSERT_TRUE(store);
      write_earlier_values(*store->inner());
      // Puts the earlier values on disk first, so the later flush and reopening show whether the
      // refused write disturbed a good file.
      ASSERT_TRUE(store->force_flush());
      // Subscribed after the earlier writes, so an event found in this observer could only come
      // from the write under test.
      auto observer = store->inner()->observe_prefix("");
      EXPECT_EQ(c.write(*store->inner()), c.refusal);
      EXPECT_FALSE(observer.try_next().has_value()) << "a refused write sends no event";
      // The typed nesting case is the one that targets this key, which was never set before; a
      // refused write must not leave it behind in memory.
      EXPECT_FALSE(store->inner()->contains_key("debug.tree", P));
      // A bad value kept in memory would surface here, when the whole storage is written out
      // again.
      ASSERT_TRUE(store->force_flush());
    }
    auto reopened = StateStore::open(path);
    ASSERT_TRUE(reopened) << reopened.error().log_text();
    expect_earlier_values(*reopened->inner());
    // Counts the keys as well, since comparing the three known ones would not notice an additional
    // key.
    EXPECT_EQ(reopened->inner()->db(P).len(), 3u) << "nothing of the refused write";
  }
}

TEST(StoreWriteRefusals, TheDeepestValueTheStoreTakesOpensAgain) {
  TempDir dir;
  const auto path = dir / "state.json";
  // The object is one level and the arrays 125 more, which makes 126, exactly the limit. The typed
  // value below reaches the same depth with arrays alone.
  const std::string deepest = R"({"x":1.0,"z":)" + arrays(125) + "}";
  {
    // No flush is requested in this block, so the values have to reach the file by the time the
    // store goes out of scope.
    auto store = StateStore::open(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->inner()->set_raw_value_for_key("workspace.frame", deepest, P));
    ASSERT_TRUE(store->inner()->set_value_for_key<sorvik_utils::json::Value>("debug.tree", nested_value(126), P));
  }
  auto reopened = StateStore::open(path);
  ASSERT_TRUE(reopened) << reopened.error().log_text();
  EXPECT_EQ(reopened->inner()->raw_value_for_key("workspace.frame", P).value_or(""), deepest);
  EXPECT_EQ(reopened->inner()->raw_value_for_key("debug.tree", P).value_or(""), arrays(126));
}

}  // namespace
}  // namespace sorvik_runtime_core::store
