/*
 * Runs a storage object against real files in a temporary data folder, with time moved by hand on
 * the fixture's queue. Starting files are written before the storage is made, because loading
 * happens while it is being made. The tests then change the sample system, advance the queue past
 * the save delay and compare the bytes or the parsed form of what is on disk.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/libs/RuntimeSystem_v2/Foundation/System/qx_plist_json.h"
#include "app/libs/RuntimeSystem_v2/Foundation/System/tests/system_fixture.h"
#include "app/libs/RuntimeSystem_v2/Storage/qx_runtime_storage.h"
#include "framework/Foundation/qx_json_serialization.h"
#include "sorvik_utils/fs/read_file.h"
#include "tessa_prefs/plist_bytes.h"

namespace app::runtime_system::testing {
namespace {

namespace fs = std::filesystem;
// A thirtieth of a second cut to whole nanoseconds; the tests usually advance by a multiple of it
// to be well past the delay.
constexpr auto kInterval = std::chrono::nanoseconds(33'333'333);

// The two data entries are here because JSON has no binary type: the migration test expects the
// filled one as base64 text and the empty one as null.
constexpr const char* kLegacyXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>sample</key>
  <dict><key>owned</key><integer>7</integer><key>tags</key><dict><key>k</key><integer>1</integer></dict></dict>
  <key>blob</key><data>AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw==</data>
  <key>empty</key><data></data>
</dict>
</plist>
)";

// Points XDG_DATA_HOME at a fresh folder for each test and afterwards restores the former value,
// or unsets it if there was none, so the tests stay away from the user's own storage files.
class QXRuntimeStorageTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/runtime-storage-XXXXXX";
    root_ = mkdtemp(pattern);
    const char* previous = getenv("XDG_DATA_HOME");
    // Copied into a string before setenv runs, since the pointer from getenv may not outlive a
    // change to the variable.
    previous_ = previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    folder_ = root_ / "Tessaron";
  }
  void TearDown() override {
    RuntimeTest::TearDown();
    if (previous_) {
      setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    fs::remove_all(root_);
  }
  // The queue is set after loading but before the test changes anything, so delayed saves run on
  // the queue that the test advances. Filter 0 names neither side, which lets the values of both
  // be stored.
  std::shared_ptr<QXRuntimeStorage> storage(const std::shared_ptr<SampleSystem>& system) {
    auto made = QXRuntimeStorage::make(system, 0);
    made->setSyncQueue(queue_);
    return made;
  }
  void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string jsonText() const { return sorvik_utils::fs::read_file(folder_ / "QXRuntimeStorage.json").value_or(""); }
  QXPlist jsonFile() const {
    const auto document = framework::foundation::JSONObjectWithText(jsonText());
    return document ? plistFromJson(*document) : QXPlist();
  }

  fs::path root_, folder_;
  std::optional<std::string> previous_;
};

TEST_F(QXRuntimeStorageTest, WithoutFilesTheDefaultsStayAndTheFirstChangeWritesOnce) {
  EXPECT_EQ(QXRuntimeStorage::jsonStorageURL(), folder_ / "QXRuntimeStorage.json");
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  auto kept = storage(system);
  EXPECT_TRUE(logged("No json storage found"));
  EXPECT_TRUE(system->isDefault());
  EXPECT_FALSE(fs::exists(folder_));

  // Ten changes, 10 to 19, fall into one delay, so a single save is expected, holding just the
  // last value.
  for (int i = 0; i < 10; ++i) system->owned->setValue(10 + i);
  queue_->drain();
  queue_->advance(kInterval / 2);
  EXPECT_FALSE(fs::exists(folder_ / "QXRuntimeStorage.json"));
  // Two integer halves come to 33,333,332 ns, so the extra nanosecond makes up the full interval.
  queue_->advance(kInterval / 2 + std::chrono::nanoseconds(1));
  EXPECT_EQ(jsonText(), R"({"RuntimeStorageVersion":2,"sample":{"owned":19}})");
  EXPECT_TRUE(loggedContaining("Created dir: " + folder_.string()));
  // With the file removed, a second pending save would show itself by creating it again.
  fs::remove(folder_ / "QXRuntimeStorage.json");
  queue_->advance(kInterval * 3);
  EXPECT_FALSE(fs::exists(folder_ / "QXRuntimeStorage.json"));

  // Back at the defaults: an empty object under the identifier.
  system->owned->setValue(1);
  queue_->advance(kInterval * 2);
  EXPECT_EQ(jsonText(), R"({"RuntimeStorageVersion":2,"sample":{}})");

  // This system has the same identifier as the first, so the storage made for it below finds the
  // first one's entry. That storage must come after the advance, or the 4 would not be on disk
  // yet.
  auto reloaded = QXRuntimeSystem::make<SampleSystem>("sample");
  system->theirs->setValue(4);
  queue_->advance(kInterval * 2);
  auto second = storage(reloaded);
  EXPECT_EQ(reloaded->theirs->value(), 4);
}

TEST_F(QXRuntimeStorageTest, SavesOffStopsLaterSavesButNotAScheduledOne) {
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  auto kept = storage(system);
  system->owned->setValue(5);
  // The change is handled here, so its save is already scheduled when saving is turned off and
  // still writes 5; the later change to 6 schedules none.
  queue_->drain();
  kept->setSaveRuntimeChangesToDisk(false);
  queue_->advance(kInterval * 2);
  EXPECT_EQ(jsonText(), R"({"RuntimeStorageVersion":2,"sample":{"owned":5}})");
  system->owned->setValue(6);
  queue_->advance(kInterval * 2);
  EXPECT_EQ(jsonText(), R"({"RuntimeStorageVersion":2,"sample":{"owned":5}})");
}

TEST_F(QXRuntimeStorageTest, LegacyPropertyListsMigrateToVersionTwo) {
  const auto tree = tessa_prefs::parse(kLegacyXml, tessa_prefs::PrefsFormat::Plist);
  ASSERT_TRUE(tree.has_value());
  const auto binary = tessa_prefs::encode(static_cast<plist_t>(tree->get()), tessa_prefs::PrefsFormat::PlistBinary);
  ASSERT_TRUE(binary.has_value());
  // The same 88 base64 characters as in the older file, but broken after the 64th by a carriage
  // return and a line feed.
  const std::string blob =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\r\nMDEyMzQ1Njc4OTo7PD0+Pw==";
  for (const std::string& bytes : {std::string(kLegacyXml), *binary}) {
    // Each pass needs an empty folder; otherwise the second, with the binary form, would find the
    // JSON file written by the first.
    fs::remove_all(folder_);
    write(folder_ / "QXRuntimeStorage.plist", bytes);
    auto system = QXRuntimeSystem::make<SampleSystem>("sample");
    system->tags->setPlistValue(QXPlistDictionary{{"other", 2}});
    auto kept = storage(system);
    EXPECT_TRUE(logged("Migrating to json"));
    EXPECT_TRUE(logged("Removing old plist"));
    EXPECT_FALSE(fs::exists(folder_ / "QXRuntimeStorage.plist"));
    EXPECT_TRUE(fs::exists(folder_ / "QXRuntimeStorage.bak.plist"));
    const QXPlist expected = QXPlistDictionary{{"RuntimeStorageVersion", 2},
                                               {"blob", blob},
                                               {"empty", QXPlistNull{}},
                                               {"sample", QXPlistDictionary{{"owned", 7}, {"tags", QXPlistDictionary{{"k", 1}}}}}};
    EXPECT_EQ(jsonFile(), expected);
    EXPECT_EQ(system->owned->value(), 7);
    // Applied as a version-2 entry: the stored dictionary replaces the current one.
    EXPECT_EQ(system->tags->plistValue(), QXPlist(QXPlistDictionary{{"k", 1}}));
  }
}

TEST_F(QXRuntimeStorageTest, AVersionZeroDocumentMergesDictionaries) {
  write(folder_ / "QXRuntimeStorage.json", R"({"sample":{"tags":{"k":1},"owned":3}})");
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  // The document above has no version entry. The stored k of 1 must win over the current 0, while
  // other, which the file lacks, must survive.
  system->tags->setPlistValue(QXPlistDictionary{{"other", 2}, {"k", 0}});
  auto kept = storage(system);
  EXPECT_EQ(system->tags->plistValue(), QXPlist(QXPlistDictionary{{"k", 1}, {"other", 2}}));
  EXPECT_EQ(system->owned->value(), 3);
}

TEST_F(QXRuntimeStorageTest, UnreadableFilesAreKept) {
  write(folder_ / "QXRuntimeStorage.plist", "not a property list");
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  auto kept = storage(system);
  EXPECT_TRUE(loggedContaining("Failed to read old plist, left in place: "));
  EXPECT_TRUE(fs::exists(folder_ / "QXRuntimeStorage.plist"));
  EXPECT_FALSE(fs::exists(folder_ / "QXRuntimeStorage.json"));
  EXPECT_FALSE(fs::exists(folder_ / "QXRuntimeStorage.bak.plist"));
  // Let go before a second storage is made for the same system, so that the save checked at the
  // end comes from the second one.
  kept.reset();

  fs::remove(folder_ / "QXRuntimeStorage.plist");
  // Valid JSON, but an array at the top level. It has to be set aside under another name, because
  // the next save writes a new file in its place.
  write(folder_ / "QXRuntimeStorage.json", R"([{"sample":{"owned":3}}])");
  auto again = storage(system);
  EXPECT_TRUE(loggedContaining("JSON storage is not an object, kept as "));
  EXPECT_EQ(sorvik_utils::fs::read_file(folder_ / "QXRuntimeStorage.json.unreadable").value_or(""),
            R"([{"sample":{"owned":3}}])");
  system->owned->setValue(8);
  queue_->advance(kInterval * 2);
  EXPECT_EQ(jsonText(), R"({"RuntimeStorageVersion":2,"sample":{"owned":8}})");
}

}  // namespace
}  // namespace app::runtime_system::testing
