/*
 * These tests feed tables of paths and texts to the file name, app id and lowercasing functions.
 * The functions differ in what separates folders and in what they do with bytes that are not
 * UTF-8, so one input can have different right answers. An empty optional stands for a path
 * without a usable last name.
 */
#include "sorvik_utils/paths.h"

#include <gtest/gtest.h>

#include "sorvik_utils/unicode_case.h"

namespace sorvik_utils::paths {
namespace {

using std::nullopt;
using std::optional;
using std::string;

// Trailing slashes and "." parts are skipped, so "a/b/." gives "b". A path that ends in ".." has
// no name, while "..." is an ordinary one. Backslashes do not separate here.
TEST(Paths, FileNameRule) {
  struct Case {
    const char* path;
    optional<string> name;
  };
  const Case cases[] = {
      {"/a/b", "b"},    {"/a/b/", "b"}, {"a/b/.", "b"},   {"a//b//", "b"},  {"b", "b"},
      {"./b/./", "b"},  {"a/..", nullopt}, {"/", nullopt}, {"", nullopt},   {".", nullopt},
      {"//", nullopt},  {"a/../b", "b"}, {"..", nullopt}, {"a/...", "..."}, {"C:\\x\\y", "C:\\x\\y"},
  };
  for (const auto& c : cases) {
    auto got = file_name(c.path);
    EXPECT_EQ(got ? optional<string>(string(*got)) : nullopt, c.name) << c.path;
  }
}

// Here both slashes and backslashes separate. The id is normally the lowercased last part, but the
// first two paths share one fixed id although their last parts differ. A drive alone gives "c:".
TEST(Paths, AppPathToAppId) {
  struct Case {
    const char* path;
    optional<string> id;
  };
  const Case cases[] = {
      {"/Applications/Adobe Lightroom Classic/Adobe Lightroom Classic.app", "lightroomclassic"},
      {"C:\\Program Files\\Adobe\\Lightroom Classic\\lightroom.exe", "lightroomclassic"},
      {"C:\\Program Files\\Vendor\\Editor.exe", "editor.exe"},
      {"C:\\Program Files\\Vendor\\Editor.EXE", "editor.exe"},
      {"C:\\Tools\\", "tools"},
      {"", nullopt},
      {"C:\\", "c:"},
      {"\\\\", nullopt},
      {"C:\\Apps\\..", nullopt},
      {"C:\\Program Files\\lightroom classic.exe", "lightroom classic.exe"},
      {"/Applications/Affinity Photo 2.app", "affinity photo 2.app"},
      {"/Applications/ÉDITEUR.app", "éditeur.app"},
  };
  for (const auto& c : cases) EXPECT_EQ(app_path_to_app_id(c.path), c.id) << c.path;
}

TEST(Paths, LowercaseFileName) {
  struct Case {
    std::filesystem::path path;
    optional<string> name;
  };
  // The backslash case holds where std::filesystem splits at slashes alone, as on POSIX systems.
  // Text that is not UTF-8 gives no name, although to_lowercase itself lets such bytes through.
  const Case cases[] = {
      {"/Users/Me/Docs/Report.PDF", "report.pdf"},
      {"/", nullopt},
      {"", nullopt},
      {"/Users/Me/..", nullopt},
      {"/Users/Me/ÜBER/", "über"},
      {"C:\\Tools\\Editor.EXE", "c:\\tools\\editor.exe"},  // backslashes are not separators here
      {std::string("/tmp/bad\xFF.TXT"), nullopt},          // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(lowercase_file_name(c.path), c.name) << c.path;
}

TEST(UnicodeCase, LowersByUnicodeRules) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"ASCII Only 123", "ascii only 123"},
      {"ÄÖÜ ÀÉÎ", "äöü àéî"},
      {"ẞ", "ß"},                    // capital sharp s
      {"\u212A", "k"},               // Kelvin sign
      {"ǅ", "ǆ"},                    // title-case digraph
      {"ＡＢＣ", "ａｂｃ"},          // full-width letters
      {"\U00010400", "\U00010428"},  // Deseret, outside the BMP
      {"ДОКУМЕНТ", "документ"},
      {"İ", "i\u0307"},              // full mapping: i with combining dot above
      {"ΣΑΣ", "σας"},                // final sigma
      {"Σ", "σ"},                    // no cased letter before: not final
      {"ΑΣ.", "ας."},                // final before a point
      {"ΌΣΟΣ.EXE", "όσοσ.exe"},      // a cased letter after the point: not final
      {"ΑΣ'Α", "ασ'α"},
      {"ΑΣ ΒΣ", "ας βς"},
      {"a\xFF" "B", "a\xFF" "b"},     // ill-formed bytes pass through
      {"\xC3", "\xC3"},
      {"日本語", "日本語"},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_case::to_lowercase(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace sorvik_utils::paths
