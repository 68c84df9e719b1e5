#include "sorvik_utils/fs/resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace sorvik_utils::fs {
namespace {

namespace stdfs = std::filesystem;

// A scratch folder holding an installation prefix, a build tree and a source tree side by side.
class ResourcesLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "resources-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }
  stdfs::path make_dir(const stdfs::path& relative) {
    stdfs::create_directories(root_ / relative);
    return root_ / relative;
  }
  void write(const stdfs::path& relative, const std::string& text) {
    stdfs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }
  stdfs::path root_;
};

TEST_F(ResourcesLookupTest, AnInstalledProgramFindsTheFilesBesideItFirst) {
  const auto installed = make_dir("opt/td/share/tessaron-drennor");
  const auto location = locate_resources(root_ / "opt/td/bin/tessaron-drennor", "/elsewhere");
  EXPECT_EQ(location.folder, installed);
  ASSERT_TRUE(location.prefix.has_value());
  EXPECT_EQ(*location.prefix, root_ / "opt/td");
  EXPECT_EQ(udev_rule_path(location, "70-x.rules"), root_ / "opt/td/lib/udev/rules.d/70-x.rules");
}

TEST_F(ResourcesLookupTest, TheSettingComesBeforeTheBuildTree) {
  const auto source = make_dir("src/resources");
  write("build/SorvikResources.txt", source.string() + "\n");
  const auto program = make_dir("build/app/deep") / "program";
  const auto configured = locate_resources(program, "/configured");
  EXPECT_EQ(configured.folder, "/configured");
  EXPECT_FALSE(configured.prefix.has_value());
  // A program of the build tree, at any depth below the marker, takes the source tree's folder.
  EXPECT_EQ(locate_resources(program, "").folder, source);
  EXPECT_EQ(locate_resources(root_ / "build/program", "").folder, source);
}

// A build tree's made files (second marker line) are found after the shipped ones; an installed
// program has both in one folder.
TEST_F(ResourcesLookupTest, AResourceIsFoundInTheFolderElseInTheBuiltOne) {
  const auto source = make_dir("src/resources");
  const auto built = make_dir("build/resources");
  write("build/SorvikResources.txt", source.string() + "\n" + built.string() + "\n");
  write("src/resources/shipped.txt", "s");
  write("src/resources/both.txt", "s");
  write("build/resources/both.txt", "b");
  write("build/resources/walkthrough/made.mp4", "b");
  const auto location = locate_resources(root_ / "build/app/program", "");
  EXPECT_EQ(location.folder, source);
  EXPECT_EQ(location.built, built);
  const struct {
    const char* relative;
    std::optional<stdfs::path> found;
  } cases[] = {
      {"shipped.txt", source / "shipped.txt"},
      {"both.txt", source / "both.txt"},
      {"walkthrough/made.mp4", built / "walkthrough/made.mp4"},
      {"walkthrough", std::nullopt},  // a folder is no resource
      {"absent.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_resource(location, c.relative), c.found) << c.relative;
  // A one-line marker of an older build tree still leads to the shipped files.
  write("build/SorvikResources.txt", source.string() + "\n");
  EXPECT_EQ(locate_resources(root_ / "build/app/program", "").built, std::nullopt);
  const auto installed = make_dir("opt/td/share/tessaron-drennor/walkthrough");
  write("opt/td/share/tessaron-drennor/walkthrough/made.mp4", "i");
  EXPECT_EQ(find_resource(locate_resources(root_ / "opt/td/bin/program", ""), "walkthrough/made.mp4"),
            installed / "made.mp4");
}

TEST_F(ResourcesLookupTest, OutsideAnyTreeTheInstalledPlaceIsNamed) {
  // A marker naming a folder that has gone (a moved source tree) is passed over.
  write("build/SorvikResources.txt", (root_ / "gone").string() + "\n");
  const auto location = locate_resources(root_ / "build/bin/program", "");
  EXPECT_EQ(location.folder, root_ / "build/share/tessaron-drennor");
  EXPECT_FALSE(location.prefix.has_value());
  EXPECT_EQ(udev_rule_path(location, "70-x.rules"), stdfs::path(kPackagedUdevRules) / "70-x.rules");
  EXPECT_EQ(locate_resources("", "").folder, stdfs::path(kInstalledResources));
}

// This very program, as the kernel names it, lies in the build tree: the marker the build wrote
// leads to the shipped files.
TEST(ResourcesOfThisProgram, TheBuildTreeLeadsToTheShippedFiles) {
  ::unsetenv("SORVIK_RESOURCES");
  const auto self = running_executable();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(stdfs::equivalent(self, "/proc/self/exe"));
  EXPECT_TRUE(stdfs::is_regular_file(resources_folder() / "PressureCurve.default.json")) << resources_folder();
  ::setenv("SORVIK_RESOURCES", "/configured", 1);
  EXPECT_EQ(resources_folder(), "/configured");
  ::unsetenv("SORVIK_RESOURCES");
}

}  // namespace
}  // namespace sorvik_utils::fs
