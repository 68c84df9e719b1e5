// Every key the application's code and .ui files ask for has an English text: the sources are
// read as they stand, so a key added to the code without its table line fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/libs/L10n/Foundation/strings_file.h"

namespace app::libs::l10n {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Key → the first file that asks for it. Literal keys handed to the lookups, and "l10n" properties
// of .ui files; test folders are left out (they ask for absent keys on purpose).
std::map<std::string, std::string> askedKeys(const fs::path& root) {
  static const std::regex call(
      R"re(\b(?:QXLocalizedString(?:ForKey|IfPresent|Lookup|WithSource)?|QXLocalizedFormat(?:WithSource)?|localized)\(\s*"([A-Za-z0-9/.]+)")re");
  static const std::regex property(R"re(<property name="l10n"[^>]*>\s*<string>([^<]+)</string>)re");
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const fs::path& path = entry.path();
    if (path.string().find("/tests/") != std::string::npos) continue;
    const std::string ext = path.extension().string();
    const std::regex* pattern = ext == ".ui" ? &property : (ext == ".cpp" || ext == ".h") ? &call : nullptr;
    if (pattern == nullptr) continue;
    const std::string text = readText(path);
    for (std::sregex_iterator it(text.begin(), text.end(), *pattern), end; it != end; ++it) {
      out.emplace((*it)[1].str(), fs::relative(path, root).string());
    }
  }
  return out;
}

TEST(L10nKeys, EveryKeyAskedForHasAnEnglishText) {
  const auto table = read_strings_file(fs::path(L10N_RESOURCES) / "en.lproj" / "Localizable.strings");
  ASSERT_TRUE(table.has_value());
  const auto asked = askedKeys(APP_SOURCES);
  EXPECT_GT(asked.size(), 20u) << "the scan finds the application's keys";
  EXPECT_TRUE(asked.contains("about/title")) << "a key asked for in code";
  std::set<std::string> missing;
  for (const auto& [key, file] : asked) {
    // An edition entry alone serves its edition only; the plain key serves all.
    if (!table->contains(key)) missing.insert(key + " (" + file + ")");
  }
  EXPECT_EQ(missing, std::set<std::string>{});
}

}  // namespace
}  // namespace app::libs::l10n
