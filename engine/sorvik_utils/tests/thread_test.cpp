/*
 * Checks named threads from the spawning side: a body's value or exception must come back through
 * join, and its name must reach the operating system, the log and the registry. Each spawned body
 * runs on its own thread, so names are read inside the body and carried back as its result.
 */
#include "sorvik_utils/thread.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "sorvik_utils/log.h"

namespace sorvik_utils::thread {
namespace {

TEST(SpawnNamed, BodyResultComesBackThroughJoin) {
  auto handle = spawn_named("worker", [] { return 42; });
  auto result = handle.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
}

TEST(SpawnNamed, ThrowingBodyIsReportedAsPanicWithItsText) {
  auto handle = spawn_named("worker", []() -> int { throw std::runtime_error("broken invariant"); });
  auto result = handle.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "broken invariant");

  // An int carries no text, so the failure is still reported but its message is empty.
  auto silent = spawn_named("worker", [] { throw 7; });
  auto silent_result = silent.join();
  ASSERT_FALSE(silent_result.has_value());
  EXPECT_FALSE(silent_result.error().message.has_value());
}

TEST(SpawnNamed, LongNameIsCutForTheOsAndKeptWholeForLogs) {
  struct Case {
    std::string name;
    std::string os;
  };
  const Case cases[] = {
      {"StateSync-Flusher", "StateSync-Flush"},
      {"short", "short"},
      {"exactly15bytes!", "exactly15bytes!"},
      // 14 ASCII bytes then a two-byte character: the cut must not split it.
      {"fourteen-bytes\xC3\xA9tail", "fourteen-bytes"},
  };
  for (const auto& c : cases) {
    // Both calls report on the calling thread, so they must run inside the body. The view is
    // copied into a string because it refers to storage that ends with the thread.
    auto handle = spawn_named(c.name, [] { return std::pair{std::string(current_name()), os_name()}; });
    auto names = handle.join();
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->first, c.name);
    EXPECT_EQ(names->second, c.os);
  }
}

TEST(SpawnNamed, LogRecordsCarryTheFullThreadName) {
  log::ScopedCapture capture;
  spawn_named("sorvik_server: manager", [] { log::info("sorvik_utils::thread", "tick"); }).join();
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].thread, "sorvik_server: manager");
  EXPECT_EQ(records[0].target, "sorvik_utils::thread");
}

TEST(SpawnNamed, NameWithNulIsRefused) {
  // The explicit length of 3 keeps the zero byte in the view; a plain literal would arrive as just
  // "a".
  EXPECT_THROW(spawn_named(std::string_view("a\0b", 3), [] {}), std::invalid_argument);
}

TEST(SpawnNamed, RegistryForgetsFinishedThreads) {
  auto handle = spawn_named("registry-probe", [] {});
  // The id is saved first because a joined std::thread no longer reports one.
  auto id = handle.id();
  ASSERT_TRUE(handle.join().has_value());
  EXPECT_EQ(name_of(id), "");
}

}  // namespace
}  // namespace sorvik_utils::thread
