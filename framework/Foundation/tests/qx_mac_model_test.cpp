// Model identifiers, their order, and the resolution lookup over a fixture list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/Foundation/qx_mac_model.h"

namespace framework::foundation {
namespace {

namespace fs = std::filesystem;

// Two families cover the lookup's cases. MacBookPro has an exception for one exact identifier and
// two tiers with a gap between 15,4 and 16,1. The iMac's second tier has no bounds, so iMac11,1
// fits both tiers and the test expects the first. One size is written with " by " instead of "x",
// which puts both separators through the lookup.
constexpr const char* kFixture = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>MacBookPro</key><dict>
    <key>ModelExternalResolutions</key><dict><key>MacBookPro18,3</key><string>5120x2880</string></dict>
    <key>GraphicsTiers</key><array>
      <dict><key>FirstModel</key><string>MacBookPro16,1</string><key>MaxExternalResolution</key><string>6016x3384</string></dict>
      <dict><key>LastModel</key><string>MacBookPro15,4</string><key>MaxExternalResolution</key><string>4096 by 2304</string></dict>
    </array>
  </dict>
  <key>iMac</key><dict>
    <key>GraphicsTiers</key><array>
      <dict><key>FirstModel</key><string>iMac10,1</string><key>LastModel</key><string>iMac12,2</string>
            <key>MaxExternalResolution</key><string>2560x1440</string></dict>
      <dict><key>MaxExternalResolution</key><string>3840x2160</string></dict>
    </array>
  </dict>
</dict></plist>
)";

// Owns a fresh temporary folder holding the fixture as a file, because the model takes a path.
// Keep it alive for as long as models built from path() are in use: the destructor deletes the
// file.
struct FixtureList {
  FixtureList() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qx-mac-model-XXXXXX";
    dir = ::mkdtemp(pattern);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a model opens it.
    std::ofstream(dir / "list.plist") << kFixture;
  }
  ~FixtureList() { fs::remove_all(dir); }
  fs::path path() const { return dir / "list.plist"; }
  fs::path dir;
};

// The trailing digits and the part after the comma become numbers, and what precedes them is the
// base name, unchanged: "Example Book 14" keeps its space before the 14. A missing number reads as
// 0, so "iMac12" is release 12, revision 0.
TEST(QXMacModel, ParsesIdentifiers) {
  struct Case {
    const char* identifier;
    const char* base;
    std::int64_t release, revision;
  } cases[] = {{"MacBookPro18,3", "MacBookPro", 18, 3}, {"iMac12", "iMac", 12, 0}, {"Mac", "Mac", 0, 0},
               {"Example Book 14", "Example Book ", 14, 0}, {"", "", 0, 0}};
  for (const auto& c : cases) {
    const QXMacModel model(std::string(c.identifier));
    EXPECT_EQ(model.modelBaseName(), c.base) << c.identifier;
    EXPECT_EQ(model.modelReleaseNumber(), c.release) << c.identifier;
    EXPECT_EQ(model.modelRevisionNumber(), c.revision) << c.identifier;
  }
  EXPECT_EQ(QXMacModel(std::nullopt).modelBaseName(), "");
}

// The result describes the receiver relative to the argument. Release decides before revision:
// 11,9 is older than 12,1 although 9 is above 1. Equal numbers in different families still have no
// order.
TEST(QXMacModel, Compares) {
  struct Case {
    const char* receiver;
    const char* other;
    QXMacModel::Comparison order;
  } cases[] = {{"iMac12,2", "MacBookPro12,2", QXMacModel::DifferentFamily}, {"iMac12,2", "iMac12,2", QXMacModel::Same},
               {"iMac11,9", "iMac12,1", QXMacModel::Older},   {"iMac12,1", "iMac12,2", QXMacModel::Older},
               {"iMac13,1", "iMac12,9", QXMacModel::Newer},   {"iMac12,3", "iMac12,2", QXMacModel::Newer}};
  for (const auto& c : cases) {
    EXPECT_EQ(QXMacModel(std::string(c.receiver)).compare(QXMacModel(std::string(c.other))), c.order)
        << c.receiver << " vs " << c.other;
  }
}

// Tier bounds are inclusive and use the model order. MacBookPro16,0 is older than FirstModel 16,1
// and newer than LastModel 15,4, so no tier takes it and the 1920x1200 fallback applies. iMac9,1
// and iMac13,1 miss the range 10,1 to 12,2 on either side and land in the unbounded tier.
TEST(QXMacModel, ResolutionsOverTheFixtureList) {
  FixtureList list;
  struct Case {
    const char* identifier;
    QXSize max;
  } cases[] = {
      {"MacBookPro18,3", {5120, 2880}},  // the exception wins over the tiers
      {"MacBookPro17,1", {6016, 3384}},  // FirstModel only: same or newer
      {"MacBookPro16,1", {6016, 3384}},
      {"MacBookPro15,4", {4096, 2304}},  // LastModel only, equal to the receiver
      {"MacBookPro14,1", {4096, 2304}},
      {"MacBookPro16,0", {1920, 1200}},  // between the tiers
      {"iMac11,1", {2560, 1440}},        // both bounds
      {"iMac9,1", {3840, 2160}},         // the unbounded tier
      {"iMac13,1", {3840, 2160}},
      {"Macmini9,1", {1920, 1200}},      // no entry for the family
  };
  for (const auto& c : cases) {
    const QXMacModel model(std::string(c.identifier), list.path());
    EXPECT_EQ(model.maxExternalResolution(), c.max) << c.identifier;
  }
  // The optional separates a family that has an entry from one that has none, which a size equal
  // to the fallback could not show.
  EXPECT_TRUE(QXMacModel(std::string("iMac11,1"), list.path()).macModelGraphicsLookup().has_value());
  EXPECT_FALSE(QXMacModel(std::string("Macmini9,1"), list.path()).macModelGraphicsLookup().has_value());
}

TEST(QXMacModel, TheShippedListHasNoFamiliesSoEveryMachineGetsTheFallback) {
  const QXMacModel model(std::string("MacBookPro18,3"), fs::path(SORVIK_SOURCE_DIR) / "resources/QXMacModelGraphicsInfo.plist");
  EXPECT_EQ(model.maxExternalResolution(), (QXSize{1920, 1200}));
  // The height 1300 passes with a width of 1600 although the maximum is 1200 high, so the two
  // sides are not each held to their own limit. The maximum has 2,304,000 pixels; the four sizes
  // here have 2,764,800, 2,080,000, 2,304,000 and 2,600,000.
  EXPECT_FALSE(model.supportsResolution({2560, 1080}));
  EXPECT_TRUE(model.supportsResolution({1600, 1300}));
  EXPECT_TRUE(model.supportsResolution({1920, 1200}));
  EXPECT_FALSE(model.supportsResolution({2000, 1300}));
  // A list that cannot be opened gives the same fallback as a list without the family, and does
  // not throw.
  const QXMacModel missing(std::string("iMac1,1"), fs::path("/nonexistent/list.plist"));
  EXPECT_EQ(missing.maxExternalResolution(), (QXSize{1920, 1200}));
}

TEST(QXMacModel, ResolutionStrings) {
  EXPECT_EQ(resolution_from_string("5120x2880"), (QXSize{5120, 2880}));
  EXPECT_EQ(resolution_from_string("4096 by 2304"), (QXSize{4096, 2304}));
  // Both numbers are required: a missing width or height gives no value, not a size with a zero
  // side.
  EXPECT_EQ(resolution_from_string("x2880"), std::nullopt);
  EXPECT_EQ(resolution_from_string("5120"), std::nullopt);
}

}  // namespace
}  // namespace framework::foundation
