/*
 * Checks the calls that carry a server manager's identity to another as JSON: reading a manager's
 * own record, approving that record on a second manager, and asking whether an id is paired. The
 * managers keep real store files in temporary folders, so a test can compare the saved bytes
 * before and after a call as well as the answers. Results go through take, which yields an Outcome
 * of code and optional message. Failing calls are also judged by what they leave alone, such as
 * the store file or the caller's variable, and by the Error lines they log.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "../../core/tests/outcome.h"
#include "platform/security/recording_key_item_store.h"
#include "sorvik/peer_identity.h"
#include "sorvik_ffi/server/handle.h"
#include "sorvik_server/builder.h"
#include "sorvik_utils/log.h"
#include "tessa_key_store/tessa_key_storage.h"

namespace {

using sorvik_ffi_core::testing::Outcome;
using sorvik_ffi_core::testing::take;
using sorvik_ffi_core::testing::take_string;

// A manager whose pairing store is a real file under an XDG data folder of its own.
struct FileBackedManager {
  std::filesystem::path root;
  std::filesystem::path store_file;
  sorvik_server_manager_t* server = nullptr;

  // The process id keeps parallel runs apart and the tag keeps two managers of one test apart:
  // process 4711 with tag "ra" gets the folder sorvik-peer-json-4711-ra.
  explicit FileBackedManager(const std::string& tag)
      : root(std::filesystem::temp_directory_path() / ("sorvik-peer-json-" + std::to_string(::getpid()) + "-" + tag)) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    const char* before = std::getenv("XDG_DATA_HOME");
    // The value is copied because setenv may invalidate the pointer from getenv. An unset variable
    // is kept as nullopt, so it can be unset again instead of being left empty.
    const std::optional<std::string> previous = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    auto app = *tessa_identity::AppInfo::from_bundle_id_str("com.tessaron.drennor", "4.2", "1234");
    const auto stem = app.identity.filename();
    auto keys = tessa_key_store::TessaKeyStorage::open(stem, tessa_key_store::Variant::Server,
                                                       std::make_shared<platform::security::RecordingKeyItemStore>());
    // The path has to be asked for while XDG_DATA_HOME still points at root, with the same stem
    // and variant as the open above.
    store_file = *tessa_key_store::TessaKeyStorage::path(stem, tessa_key_store::Variant::Server);
    // The environment is restored before the throws below, so a failed open does not redirect
    // later tests in this process.
    if (previous) {
      ::setenv("XDG_DATA_HOME", previous->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    if (!keys) throw std::logic_error(keys.error().to_string());
    auto builder = sorvik_server::ServerBuilder::for_testing(std::move(app));
    builder.with_key_store(std::move(*keys));
    auto built = std::move(builder).build();
    if (!built) throw std::logic_error(built.error().to_string());
    server = new sorvik_server_manager_t{std::move(*built), nullptr};
  }
  ~FileBackedManager() {
    // The manager goes before its folder, so the store is not removed under a live manager.
    sorvik_server_manager_free(server);
    std::error_code ec;
    // The error_code overload reports failure without throwing, which in a destructor would end
    // the process.
    std::filesystem::remove_all(root, ec);
  }

  // Reads the file from disk on each call; a file that cannot be opened gives an empty string.
  std::string store_bytes() const {
    std::ifstream in(store_file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string our_json() const {
    char* json = nullptr;
    EXPECT_EQ(take(sorvik_server_get_our_peer_json(server, &json)), (Outcome{0, std::nullopt}));
    return take_string(json);
  }
  // A failed call gives nullopt, which equals neither true nor false, so it cannot pass for "not
  // paired".
  std::optional<bool> paired(const char* id) const {
    bool answer = false;
    const auto result = take(sorvik_server_is_paired(server, id, &answer));
    if (result.code != 0) return std::nullopt;
    return answer;
  }
};

// A plain text search, not a JSON parser: it finds string members written without a space after
// the colon, and stops at the first quote even if that is escaped. A missing key gives an empty
// string.
std::string member(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\":\"");
  if (at == std::string::npos) return {};
  // The 4 covers the key's two quotes, the colon and the value's opening quote. With peer_id at
  // index 1, the value starts at 1 + 7 + 4 = 12.
  const auto from = at + key.size() + 4;
  return json.substr(from, json.find('"', from) - from);
}

TEST(PeerIdentity, OurRecordIsCompactWithItsFourKeysInOrder) {
  FileBackedManager a("order");
  const auto json = a.our_json();
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.front(), '{');
  EXPECT_EQ(json.find_first_of(" \n\t"), std::string::npos) << json;
  const auto id = json.find("\"peer_id\":\""), name = json.find(",\"name\":\""), hash = json.find(",\"hash\":\""),
             seen = json.find(",\"last_seen\":");
  // Testing the last key is enough: npos is the largest size_t, so a missing earlier key fails one
  // of the comparisons below.
  ASSERT_NE(seen, std::string::npos) << json;
  EXPECT_EQ(id, 1u);
  EXPECT_LT(id, name);
  EXPECT_LT(name, hash);
  EXPECT_LT(hash, seen);
  const auto peer_id = member(json, "peer_id");
  ASSERT_EQ(peer_id.size(), 36u);
  for (std::size_t i = 0; i < peer_id.size(); ++i) {
    // A UUID is written in groups of 8-4-4-4-12 digits, which puts the hyphens at 8, 13, 18 and 23
    // and makes 36 characters.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    EXPECT_TRUE(hyphen ? peer_id[i] == '-' : std::isxdigit(peer_id[i]) && !std::isupper(peer_id[i])) << peer_id;
  }
}

TEST(PeerIdentity, ARecordApprovedOnAnotherManagerMakesItPairedThereAndIsSaved) {
  FileBackedManager a("a"), b("b");
  const auto record = a.our_json();
  const auto id = member(record, "peer_id");
  EXPECT_EQ(b.paired(id.c_str()), false);
  const auto before = b.store_bytes();
  EXPECT_EQ(take(sorvik_server_approve_peer_json(b.server, record.c_str())), (Outcome{0, std::nullopt}));
  EXPECT_EQ(b.paired(id.c_str()), true);
  // Upper case is still the same UUID.
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(b.paired(upper.c_str()), true);
  const auto after = b.store_bytes();
  EXPECT_NE(after, before);
  EXPECT_NE(after.find(id), std::string::npos);
  // Approval works in one direction: a gave its record away and gains no pairing by it.
  EXPECT_EQ(a.paired(id.c_str()), false);
  EXPECT_EQ(b.paired("0b3c1e1c-9a51-4d7e-8f7a-2d7c1b0e5a11"), false);
}

TEST(PeerIdentity, RefusalsLeaveTheStoreFileUnchanged) {
  FileBackedManager a("ra"), b("rb");
  const auto record = a.our_json();
  const auto id = member(record, "peer_id");
  // Cutting at the last member and closing the brace again leaves valid JSON that lacks just this
  // one key.
  const auto without_last_seen = record.substr(0, record.find(",\"last_seen\"")) + "}";
  struct Case {
    const char* name;
    std::string json;
    SorvikResultCode code;
    bool has_message;
    const char* log_line;  // start of the Error line, null for none
  };
  // The first three are valid text but no valid record, so the reason comes back in the message.
  // The byte 0xff cannot occur in UTF-8, so the last is refused as a string, with its own code and
  // a log line in place of the message.
  const Case cases[] = {
      {"not json", "pair me please", -1, true, nullptr},
      {"last_seen missing", without_last_seen, -1, true, nullptr},
      {"trailing garbage", record + "x", -1, true, nullptr},
      {"not utf-8", std::string("{\"name\":\"\xff\"}"), -2, false, "Invalid string for approve_peer_json: "},
  };
  const auto before = b.store_bytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sorvik_utils::log::ScopedCapture log(sorvik_utils::log::Level::Error);
    const auto result = take(sorvik_server_approve_peer_json(b.server, c.json.c_str()));
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.msg.has_value(), c.has_message);
    const auto records = log.records();
    if (c.log_line) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].message.rfind(c.log_line, 0), 0u) << records[0].message;
    } else {
      EXPECT_TRUE(records.empty());
    }
    EXPECT_EQ(b.store_bytes(), before);
    // The trailing-garbage case holds a's complete record, so this also shows that nothing was
    // admitted before the extra character was noticed.
    EXPECT_EQ(b.paired(id.c_str()), false);
  }
}

TEST(PeerIdentity, PeerIdTextsThatAreNoIdAreRefusedWithTheirOwnLogLine) {
  FileBackedManager b("ids");
  struct Case {
    const char* name;
    const char* text;
    // The prefixes differ in the case of one letter: PeerID for bytes that are not UTF-8, PeerId
    // for text that is no UUID.
    const char* log_prefix;
  };
  const Case cases[] = {
      {"not utf-8", "\xc3\x28", "Invalid PeerID: "},
      {"not a uuid", "not-a-peer", "Invalid PeerId: "},
      {"too short", "0b3c1e1c-9a51-4d7e-8f7a-2d7c1b0e5a1", "Invalid PeerId: "},
      {"empty", "", "Invalid PeerId: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sorvik_utils::log::ScopedCapture log(sorvik_utils::log::Level::Error);
    // Starts as true so that a false written by a failing call would be seen.
    bool paired = true;
    EXPECT_EQ(take(sorvik_server_is_paired(b.server, c.text, &paired)), (Outcome{-1, std::nullopt}));
    EXPECT_TRUE(paired) << "written on failure";
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message.rfind(c.log_prefix, 0), 0u) << records[0].message;
  }
}

TEST(PeerIdentity, NullArgumentsAreNamedInOrder) {
  FileBackedManager b("nulls");
  char* json = nullptr;
  bool paired = false;
  // The calls run while the array is built. Where several arguments are null, the first one is
  // named; "x" is no id either, yet the null out-parameter is what gets reported.
  const std::pair<SorvikResult, const char*> cases[] = {
      {sorvik_server_get_our_peer_json(nullptr, nullptr), "server can't be null"},
      {sorvik_server_get_our_peer_json(b.server, nullptr), "json can't be null"},
      {sorvik_server_approve_peer_json(nullptr, nullptr), "server can't be null"},
      {sorvik_server_approve_peer_json(b.server, nullptr), "json can't be null"},
      {sorvik_server_is_paired(nullptr, nullptr, nullptr), "server can't be null"},
      {sorvik_server_is_paired(b.server, nullptr, &paired), "peer_id can't be null"},
      {sorvik_server_is_paired(b.server, "x", nullptr), "paired can't be null"},
  };
  for (const auto& [result, message] : cases) EXPECT_EQ(take(result), (Outcome{-1, std::string(message)}));
  EXPECT_EQ(json, nullptr);
}

TEST(PeerIdentity, AStoreThatCannotSaveGivesAnAuthorizationError) {
  FileBackedManager a("sa"), b("sb");
  const auto record = a.our_json();
  // A non-empty folder where the file was: the atomic replace cannot land.
  std::filesystem::remove(b.store_file);
  std::filesystem::create_directories(b.store_file / "blocker");
  sorvik_utils::log::ScopedCapture log(sorvik_utils::log::Level::Error);
  // The caller gets a general text; the detail goes to the log.
  EXPECT_EQ(take(sorvik_server_approve_peer_json(b.server, record.c_str())), (Outcome{5000, "authorization error"}));
  const auto records = log.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().message.rfind("Failed to authorize peer with JSON, error: ", 0), 0u) << records.back().message;
}

}  // namespace
