/*
 * Checks how firmware files are found by name, ordered by version and limited to one folder. Each
 * test makes its own temporary folder, runs the search on it and compares file names, order and
 * logged warnings. The last test instead uses the default folder and puts tempting files in other
 * places, which means changing the process's environment and working directory and putting both
 * back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sorvik_utils/log.h"
#include "vexa/device/test/firmware_files.h"

namespace vexa::device::test {
namespace {

namespace fs = std::filesystem;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;
using info::VexaUnitType;

// A fresh folder holding empty files of the given names; removed afterwards.
struct Folder {
  explicit Folder(const std::vector<std::string>& names = {}) {
    // mkdtemp() replaces the XXXXXX in place, so the pattern has to live in a writable string.
    std::string pattern = (fs::temp_directory_path() / "vexa_fw_XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    for (const auto& name : names) add(path / name);
  }
  ~Folder() { fs::remove_all(path); }
  // Creates missing parent folders, so a test can plant a file several levels down. The content is
  // no real image, because the search is tested by names alone.
  static void add(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "image";
  }
  fs::path path;
};

// Keeps the order of the list, so comparing the result checks the sorting as well.
std::vector<std::string> names(const std::vector<FirmwareFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path.filename().string());
  return out;
}

// Each comparison adds 0 or 1, which counts the records logged exactly at warning level.
std::size_t warnings(const ScopedCapture& capture) {
  std::size_t n = 0;
  for (const auto& r : capture.records()) n += r.level == Level::Warn;
  return n;
}

TEST(FirmwareFiles, HighestVersionFirstAndNamesWithoutAVersionSkipped) {
  // The versions are chosen so that sorting them as text would go wrong: 1_10 must come before
  // 1_2, and build 10 before build 9. A suffix after the four numbers, as in _beta, is accepted.
  const Folder folder({"vexa-usbc-1_2_0_10.fw", "vexa-usbc-1_10_0_1.fw", "vexa-usbc-1_2_3_9.fw", "vexa-usbc-1_2_3_10.fw",
                       "vexa-usbc-1_0_0.fw", "vexa-usbc-1_0_0_5_beta.fw", "vexa-mdp-1_0_0_5.fw",
                       "vexa-hdmi-2_0_11_7000.fw", "vexa-usbc-.f", "vexa-usbc-1_0_0_7_\xC3\xA9.f", "README"});
  ScopedCapture capture;
  const auto usbc = find_fw_files(VexaUnitType::Usbc, folder.path);
  EXPECT_EQ(names(usbc), (std::vector<std::string>{"vexa-usbc-1_10_0_1.fw", "vexa-usbc-1_2_3_10.fw",
                                                   "vexa-usbc-1_2_3_9.fw", "vexa-usbc-1_2_0_10.fw",
                                                   "vexa-usbc-1_0_0_5_beta.fw"}));
  // The name carries four numbers only, so the hash stays 0.
  EXPECT_EQ(usbc.back().version, (info::FirmwareVersion{1, 0, 0, 5, 0}));
  EXPECT_EQ(usbc.front().path, folder.path / "vexa-usbc-1_10_0_1.fw");
  // The three-field name, the one too short and the one cut inside a character.
  EXPECT_EQ(capture.count("Failed to parse version of fw file: ImproperlyFormatted"), 3u);
  // The exact count also shows that README and the files for other unit types raise no warning.
  EXPECT_EQ(warnings(capture), 3u);
  EXPECT_EQ(capture.count("Skipping " + (folder.path / "vexa-mdp-1_0_0_5.fw").string() + " fw file"), 1u);
  EXPECT_EQ(capture.count("Searching " + folder.path.string()), 1u);

  const auto hdmi = find_fw_files(VexaUnitType::Hdmi, folder.path);
  ASSERT_EQ(names(hdmi), std::vector<std::string>{"vexa-hdmi-2_0_11_7000.fw"});
  EXPECT_EQ(hdmi[0].version.to_string(), "2.0.11 (7000) 0");
  EXPECT_EQ(hdmi[0].debug(), "FirmwareFile { path: \"" + hdmi[0].path.string() +
                                 "\", version: FirmwareVersion { major: 2, minor: 0, revision: 11, build: 7000, "
                                 "git_sha1: 0 } }");
}

TEST(FirmwareFiles, EqualVersionsKeepTheirListingOrder) {
  // Same version, different extensions: the listing order of the folder is kept.
  const Folder folder({"vexa-usbc-1_2_3_4.fw", "vexa-usbc-1_2_3_4.bn", "vexa-usbc-1_2_3_4.zz"});
  // The order in which a folder lists its files is not fixed, so the expected order is read from
  // the folder instead of being written out here.
  const auto listed = fw_files_in_path(folder.path, VexaUnitType::Usbc);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(names(find_fw_files(VexaUnitType::Usbc, folder.path)), names(*listed));
}

TEST(FirmwareFiles, UnknownUnitsAndMissingFoldersGiveNothingAndOneWarning) {
  // The folder holds a valid file, so an empty result for the unknown type comes from the type and
  // not from a lack of files.
  const Folder folder({"vexa-usbc-1_0_0_1.fw"});
  const auto unknown = fw_files_in_path(folder.path, VexaUnitType::Unknown);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "No firmware found, unknown vexa unit");
  for (const auto& [type, where] : {std::pair{VexaUnitType::Unknown, folder.path},
                                   std::pair{VexaUnitType::Usbc, folder.path / "missing"}}) {
    // A new capture in each round restarts the count, so each of the two failures has to log its
    // own warning.
    ScopedCapture capture;
    EXPECT_TRUE(find_fw_files(type, where).empty());
    EXPECT_EQ(warnings(capture), 1u);
  }
}

// Only the install folder counts: files in the user's data folder or under the working directory
// never reach an update.
TEST(FirmwareFiles, OnlyTheInstallFolderIsSearched) {
  const auto install = install_firmware_folder();
  ASSERT_TRUE(install.has_value());
  // Run from a build, the folder is looked for beside the executable.
  EXPECT_EQ(*install, fs::read_symlink("/proc/self/exe").parent_path() / "resources" / "firmware");
  // An installed program takes its installation's folder, never one beside a program in bin/.
  const Folder prefix;
  // Only the share folder is created. Its existence is enough to select it, and neither the
  // firmware folder inside it nor bin/ has to exist.
  fs::create_directories(prefix.path / "share" / "tessaron-drennor");
  EXPECT_EQ(install_firmware_folder_of(prefix.path / "bin" / "vexa-dongle"),
            prefix.path / "share" / "tessaron-drennor" / "firmware");

  // Version 99 would sort to the front if either planted place were searched.
  const Folder planted;
  Folder::add(planted.path / "Tessaron" / "firmware" / "vexa-usbc-99_0_0_1.fw");
  Folder::add(planted.path / "resources" / "firmware" / "vexa-usbc-99_0_0_2.fw");
  const char* old_data = std::getenv("XDG_DATA_HOME");
  // Copied because setenv() may invalidate the pointer from getenv(). The pointer itself is still
  // tested later, to tell an unset variable from an empty one.
  const std::string saved_data = old_data ? old_data : "";
  const auto old_cwd = fs::current_path();
  ::setenv("XDG_DATA_HOME", planted.path.c_str(), 1);
  fs::current_path(planted.path);
  const auto found = find_fw_files(VexaUnitType::Usbc);
  // Put back before the checks and before the planted folder is deleted, so that later tests do
  // not run in a removed directory.
  fs::current_path(old_cwd);
  if (old_data) ::setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  // Finding nothing is fine as well, since the install folder need not hold any firmware.
  for (const auto& file : found) EXPECT_EQ(file.path.parent_path(), *install);
}

}  // namespace
}  // namespace vexa::device::test
