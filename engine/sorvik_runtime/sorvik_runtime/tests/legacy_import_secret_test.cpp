// The legacy pairing secret: which preferences key wins, what lands in "connectivity.secret", and
// that the secret's text never appears in a log line, from binary and XML preferences files.
#include <gtest/gtest.h>

#include <plist/plist.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plist_builders.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime::store {
namespace {

using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;

// The two texts differ so that the stored value shows which key supplied it, and both are
// distinctive enough to search for in log messages.
constexpr const char* kPaired = "Paired-secret-6f1c";
constexpr const char* kServer = "Server-secret-93ab";

plist_t prefs(std::initializer_list<std::pair<const char*, plist_t>> items) { return testing::plist::dict(items); }

// Encodes and releases `root`.
std::string encode(plist_t root, bool binary) {
  // The bytes are copied into `out` before the tree is freed, so the order of these two lines
  // matters.
  auto out = testing::plist::encode(root, binary ? testing::plist::Encoding::Binary : testing::plist::Encoding::Xml);
  plist_free(root);
  return out;
}

// A folder of its own for each test. mkdtemp replaces the XXXXXX in place, which is why it gets a
// writable string, and the destructor removes the folder with its content.
struct Dir {
  Dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "legacy_secret_XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Dir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

TEST(LegacyImportSecret, WhichKeyWins) {
  struct Case {
    std::string name;
    std::function<plist_t()> root;
    std::optional<std::string> secret;  // what "connectivity.secret" holds afterwards
    std::pair<Level, std::string> line;
  };
  const std::pair<Level, std::string> paired_line{Level::Info, "Legacy secret found, importing"};
  const std::pair<Level, std::string> server_line{Level::Info, "Legacy server secret found, importing"};
  const std::pair<Level, std::string> none_line{Level::Warn, "No legacy secret found, re-pairing likely required"};
  // The paired key wins whenever it holds text, even empty text, and whatever the order in the
  // dictionary. If it has another kind, the server key is tried under the same rule. A stored
  // empty string is distinct from no secret at all, and surrounding spaces and line breaks are
  // kept.
  const std::vector<Case> cases{
      {"both keys",
       [] { return prefs({{"QXSecretKey", plist_new_string(kServer)}, {"QXPairedDeviceSecretKey", plist_new_string(kPaired)}}); },
       kPaired, paired_line},
      {"paired key not text",
       [] { return prefs({{"QXPairedDeviceSecretKey", plist_new_uint(42)}, {"QXSecretKey", plist_new_string(kServer)}}); },
       kServer, server_line},
      {"empty paired secret",
       [] { return prefs({{"QXPairedDeviceSecretKey", plist_new_string("")}, {"QXSecretKey", plist_new_string(kServer)}}); },
       "", paired_line},
      {"secret kept as is", [] { return prefs({{"QXSecretKey", plist_new_string(" 12-34 \n")}}); }, " 12-34 \n", server_line},
      {"array root", [] { return plist_new_array(); }, std::nullopt, none_line},
      {"no keys", [] { return prefs({{"QXOther", plist_new_string(kPaired)}}); }, std::nullopt, none_line},
      {"keys of other kinds",
       [] { return prefs({{"QXPairedDeviceSecretKey", plist_new_data(kPaired, 8)}, {"QXSecretKey", plist_new_bool(1)}}); },
       std::nullopt, none_line},
  };
  Dir dir;
  for (const auto& c : cases) {
    for (bool binary : {true, false}) {
      const std::string label = c.name + (binary ? " (binary)" : " (XML)");
      const auto path = dir.path / "com.tessa-hq.TessaronDrennorMac.plist";
      // The temporary stream closes at the end of this statement, so the file is complete before
      // the import opens it. c.root() must build a new tree for each encoding, because encode
      // frees the one it gets.
      std::ofstream(path, std::ios::binary) << encode(c.root(), binary);
      // A new tree for each run, so that a secret from an earlier row cannot satisfy this one.
      auto root = GlobalState::temporary();
      ASSERT_TRUE(root.has_value());
      // Started after the tree is made, so the count of exactly one record below covers the import
      // alone.
      ScopedCapture capture(Level::Trace);
      auto imported = legacy_importer::import_legacy_secret(path, *root);
      ASSERT_TRUE(imported.has_value()) << label;
      EXPECT_EQ(root->connectivity.secret(), c.secret) << label;
      const auto records = capture.records();
      ASSERT_EQ(records.size(), 1u) << label;
      EXPECT_EQ(records[0].level, c.line.first) << label;
      EXPECT_EQ(records[0].message, c.line.second) << label;
      for (const auto& r : records) {
        // "12-34" is searched for without its spaces and line break, which also catches a message
        // that printed a trimmed secret.
        for (const char* secret : {kPaired, kServer, "12-34"}) {
          EXPECT_EQ(r.message.find(secret), std::string::npos) << label << ": " << r.message;
        }
      }
    }
  }
}

TEST(LegacyImportSecret, FilesThatDoNotReadLeaveTheSecret) {
  Dir dir;
  const auto junk = dir.path / "junk.plist";
  // The header makes the reader choose the binary form and the rest does not parse. The file holds
  // secret text, and the exact error text expected below shows that none of it is quoted.
  std::ofstream(junk, std::ios::binary) << "bplist00" << kPaired;
  struct Case {
    std::filesystem::path path;
    std::string debug;
  };
  const std::vector<Case> cases{
      {dir.path / "absent.plist", "Plist(Io(\"No such file or directory (os error 2)\"))"},
      {junk, "Plist(Malformed(\"not a valid binary property list\"))"},
  };
  for (const auto& c : cases) {
    auto root = GlobalState::temporary();
    ASSERT_TRUE(root.has_value());
    // A value set beforehand shows that a failed import neither clears nor replaces the secret.
    root->connectivity.set_secret(std::string("kept"));
    ScopedCapture capture(Level::Trace);
    auto imported = legacy_importer::import_legacy_secret(c.path, *root);
    ASSERT_FALSE(imported.has_value()) << c.path;
    EXPECT_EQ(imported.error().debug(), c.debug);
    EXPECT_EQ(root->connectivity.secret(), std::optional<std::string>("kept"));
    // The failure reaches the caller only through the returned error; the importer logs nothing
    // about it.
    EXPECT_TRUE(capture.records().empty());
  }
}

}  // namespace
}  // namespace sorvik_runtime::store
