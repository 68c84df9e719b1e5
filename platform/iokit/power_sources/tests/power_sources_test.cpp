/*
 * Checks copyPowerSources against small folder trees written to the test temp directory. Each case
 * lists supplies as attribute maps, SupplyTree writes them as files, and the resulting
 * descriptions are compared as a whole, order included.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/iokit/power_sources/power_sources.h"

namespace platform::iokit::power_sources {
namespace {

using Attributes = std::map<std::string, std::string>;

// The folder name depends on the process id alone, so two trees alive at once in one process would
// share a folder and the second would wipe the first.
class SupplyTree {
 public:
  SupplyTree() : root_(std::filesystem::path(::testing::TempDir()) / ("supplies-" + std::to_string(::getpid()))) {
    // Clears what an earlier run with the same process id may have left.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~SupplyTree() { std::filesystem::remove_all(root_); }
  void add(const std::string& name, const Attributes& attributes) {
    std::filesystem::create_directories(root_ / name);
    // The newline imitates sysfs, so the reader has to strip it for "1" or "Battery" to match.
    for (const auto& [key, value] : attributes) std::ofstream(root_ / name / key) << value << "\n";
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

TEST(PowerSources, ReadsBatteriesAndMainsFromTheSupplyTree) {
  struct Case {
    const char* what;
    std::map<std::string, Attributes> supplies;
    // Values follow the struct's field order: name, transport type, power state, capacity.
    std::vector<PowerSourceDescription> expected;
  } cases[] = {
      {"no supply", {}, {}},
      {"desktop on mains", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, {}},
      {"laptop charging",
       {{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"capacity", "80"}}}},
       {{"BAT0", "Internal", "AC Power", 80}}},
      {"laptop unplugged",
       {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"capacity", "80"}}}},
       {{"BAT0", "Internal", "Battery Power", 80}}},
      {"USB charger online",
       {{"ucsi", {{"type", "USB"}, {"online", "1"}}}, {"BAT1", {{"type", "Battery"}, {"scope", "System"}, {"capacity", "55"}}}},
       {{"BAT1", "Internal", "AC Power", 55}}},
      {"peripheral battery",
       {{"hid-mouse", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "40"}}}},
       {{"hid-mouse", "External", "Battery Power", 40}}},
  };
  for (const auto& c : cases) {
    // Built inside the loop, so it is removed before the next case creates its own.
    SupplyTree tree;
    for (const auto& [name, attributes] : c.supplies) tree.add(name, attributes);
    EXPECT_EQ(copyPowerSources(tree.root()), c.expected) << c.what;
  }
  // A missing root must give an empty list, not an exception.
  EXPECT_TRUE(copyPowerSources("/nonexistent/power_supply").empty());
}

}  // namespace
}  // namespace platform::iokit::power_sources
