// The move of the stored pairing data into the key store: own peer id and certificate (in memory,
// saved with the first peer), authorized and denied peers in that order, unreadable entries
// skipped, the side from the running identity, and a key store that cannot be opened. Every test
// runs with its own XDG folders; the keychain stand-in's folder is fixed per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_profile_test_support.h"
#include "json_test_support.h"
#include "node_test_support.h"
#include "platform/security/key_item.h"
#include "sorvik_runtime/sorvik_runtime/store/migrations.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_peer_identity/json.h"

namespace sorvik_runtime::store {
namespace {

namespace fs = std::filesystem;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;
using tessa_key_store::TessaKeyData;
using tessa_key_store::TessaKeyStorage;
using tessa_key_store::Variant;
using tessa_peer_identity::PeerId;
using tessa_peer_identity::PeerInfo;
using ::testing::ExitedWithCode;
using P = node::StorageKind;

// Log target that own_messages filters on, so exact comparisons are not disturbed by lines from
// other components.
constexpr std::string_view kTarget = "sorvik_runtime::store::migrations::v9";
// Compared as a whole after the move, line breaks included, so a change in a single byte would
// show.
constexpr std::string_view kPem = "-----BEGIN CERTIFICATE-----\nTUlJQg==\n-----END CERTIFICATE-----\n";
// The process-wide identity is never set in this process: Dev UnknownTool, the Server side.
constexpr std::string_view kIdentityFile = "UnknownTool-dev";

// One temporary folder per process, removed at exit; the keychain stand-in picks its folder once,
// under it (unless an earlier test of the process chose one).
struct ProcessBase {
  fs::path dir;
  ProcessBase() {
    // mkdtemp replaces the trailing X characters in place, so the template has to be a writable
    // string and holds the real folder name afterwards.
    std::string templ = (fs::temp_directory_path() / "sorvik-migrations-v9-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    dir = templ;
    ::setenv("XDG_DATA_HOME", (dir / "keychain-home").c_str(), 1);
    // Called only for its side effect: the first call fixes the folder, so XDG_DATA_HOME must
    // already point below `dir`.
    platform::security::default_key_item_store();
  }
  ~ProcessBase() {
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};
// The static is built on the first call, which comes from SetUp, and destroyed at process exit, so
// the folder outlives the single tests.
const fs::path& process_base() {
  static const ProcessBase base;
  return base.dir;
}

using testing::read_text;

// The id must parse, because the result is dereferenced unchecked. The last two fields are the
// same for each peer, so tests tell peers apart by id and name.
PeerInfo peer(const char* id, std::string name) {
  return PeerInfo{*PeerId::from_str(id), std::move(name), "q83vEjRWeJASNFZ4kBI0VniQEjRWeJASNFZ4kBI0VnY=", 1700000000};
}

// Writes text as a JSON array of byte values, the form the stored certificate has: "AB" becomes
// `[65,66]` and empty text `[]`. Going through unsigned char keeps bytes above 127 from turning
// into negative numbers.
std::string cert_bytes_json(std::string_view text) {
  std::string out = "[";
  for (unsigned char c : text) out += (out.size() > 1 ? "," : "") + std::to_string(c);
  return out + "]";
}

// Keeps the order of logging, so a result can be compared with an exact list.
std::vector<std::string> own_messages(const ScopedCapture& capture, Level level) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.target == kTarget && r.level == level) out.push_back(r.message);
  }
  return out;
}

// Written in lower case because it is compared as text with what to_string() returns.
const char* const kOwnId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The leading digits rise from kA1 to kKept, which makes the order by id in the expected lists
// easy to read.
const char* const kA1 = "11111111-1111-4111-8111-111111111111";
const char* const kA2 = "22222222-2222-4222-8222-222222222222";
const char* const kD = "33333333-3333-4333-8333-333333333333";
const char* const kKept = "44444444-4444-4444-8444-444444444444";

class MigrateCryptoToKeyStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    // process_base() has to run before the variables are set below: its first call points
    // XDG_DATA_HOME at the keychain folder, and this test's own value must replace that.
    dir_ = process_base() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  // Only the folder goes away here; the variables keep their values until the next SetUp replaces
  // them.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Asks for the path on each call. If there is none, the test is marked as failed and an empty
  // path comes back, so the missing result is not dereferenced.
  static fs::path key_store_file(std::string_view identity = kIdentityFile, Variant side = Variant::Server) {
    auto path = TessaKeyStorage::path(identity, side);
    EXPECT_TRUE(path.has_value());
    return path ? *path : fs::path();
  }
  // Parses the file on disk and not an open key store, so tests see what was saved. An identity
  // that was only taken over in memory does not appear here.
  static TessaKeyData key_data() {
    auto data = TessaKeyData::from_json(read_text(key_store_file()));
    EXPECT_TRUE(data.has_value()) << (data ? "" : data.error());
    return data ? *data : TessaKeyData{};
  }
  // A key store that exists before the step, holding `peers` as authorized.
  static void existing_key_store(const std::vector<PeerInfo>& peers) {
    // The handle is released when the helper returns, before the step opens the same key store. An
    // empty peer list still opens it, which gives the tests a file with an identity of its own to
    // compare against.
    auto keys = TessaKeyStorage::open(std::string(kIdentityFile), Variant::Server);
    ASSERT_TRUE(keys.has_value()) << keys.error().to_string();
    for (const auto& p : peers) ASSERT_TRUE((*keys)->authorize_peer(p, tessa_peer_identity::AuthorizationKind::Authorized));
  }
  // Stores both halves in the form the step decodes: the id as a JSON string, hence the added
  // quotes, and the certificate as an array of bytes.
  static void store_own_identity(const node::StateStore& store) {
    testing::set_raw(store, "connectivity.crypto.peer_id", fmt::format("\"{}\"", kOwnId), P::Persistent);
    testing::set_raw(store, "connectivity.crypto.certificate", cert_bytes_json(kPem), P::Persistent);
  }

  fs::path dir_;
};

TEST_F(MigrateCryptoToKeyStorage, StoreWithoutCryptoKeysLeavesTheNewKeyStoreAsItWas) {
  // The pass without a key store comes first and removes the file at its end, so the second pass
  // sets up its own.
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "key store existed" : "no key store yet");
    if (existed) existing_key_store({});
    const std::string before = existed ? read_text(key_store_file()) : "";
    auto store = testing::memory_store();
    ScopedCapture capture(Level::Trace);
    migrations::v9::migrate_crypto_to_tessa_key_storage(store);

    EXPECT_EQ(own_messages(capture, Level::Info), std::vector<std::string>{"migrating crypto info for UnknownTool-dev (Server)"});
    // One error although both values are absent: reading stops at the peer id, so the certificate
    // is not reported as well.
    EXPECT_EQ(own_messages(capture, Level::Error),
              std::vector<std::string>{"failed to migrate own peer_id and certificate: stored info for "
                                       "`connectivity.crypto.peer_id` couldn't be retrieved: given keypath is invalid"});
    const auto data = key_data();
    // Even with nothing to import, the key store has an identity of its own in the file.
    EXPECT_FALSE(data.peer_id.is_nil());
    EXPECT_TRUE(data.authorized_peers.empty());
    EXPECT_TRUE(data.denied_peers.empty());
    if (existed) {
      // Compares the text of the file, so a rewrite that changed any of it would fail too.
      EXPECT_EQ(read_text(key_store_file()), before);
    }
    fs::remove(key_store_file());
  }
}

// With no peer to write, the imported identity stays in memory: the file keeps its own.
TEST_F(MigrateCryptoToKeyStorage, OwnIdentityWithoutPeersDoesNotReachTheFile) {
  existing_key_store({});
  const std::string before = read_text(key_store_file());
  auto store = testing::memory_store();
  store_own_identity(store);
  ScopedCapture capture(Level::Trace);
  migrations::v9::migrate_crypto_to_tessa_key_storage(store);
  // No error means the identity was read, so the unchanged file below is not the result of a
  // failed import.
  EXPECT_TRUE(own_messages(capture, Level::Error).empty());
  EXPECT_EQ(read_text(key_store_file()), before);
}

TEST_F(MigrateCryptoToKeyStorage, MovesOwnIdentityAndPeersAndKeepsTheStoredKeys) {
  // kKept is not in the state store, so it shows that earlier peers survive. kA1 is there under an
  // old name, so it shows that the moved entry replaces the existing one.
  existing_key_store({peer(kKept, "kept"), peer(kA1, "old name of A1")});
  auto store = testing::memory_store();
  store_own_identity(store);
  testing::set_raw(store, std::string("connectivity.crypto.authorized_peers.") + kA1, testing::encode(peer(kA1, "A1")), P::Persistent);
  // The prefix is plain text: no point is needed after it.
  testing::set_raw(store, "connectivity.crypto.authorized_peers_extra", testing::encode(peer(kA2, "A2")), P::Persistent);
  // Valid JSON but not a complete peer. It must be skipped with an error while its neighbours
  // still move.
  testing::set_raw(store, "connectivity.crypto.authorized_peers.broken", R"({"name":"PRIVATE-TEXT"})", P::Persistent);
  testing::set_raw(store, std::string("connectivity.crypto.denied_peers.") + kD, testing::encode(peer(kD, "D")), P::Persistent);
  // The same peer is also stored as authorized above, and it is expected in both lists afterwards:
  // denying it does not take it out of the authorized ones.
  testing::set_raw(store, std::string("connectivity.crypto.denied_peers.") + kA2, testing::encode(peer(kA2, "A2")), P::Persistent);
  // Shares the beginning `connectivity.crypto` but neither peer prefix. A looser match would bring
  // in a peer named "not a peer entry".
  testing::set_raw(store, "connectivity.cryptography", testing::encode(peer(kD, "not a peer entry")), P::Persistent);
  const std::string before = testing::dump(store, P::Persistent);

  ScopedCapture capture(Level::Trace);
  migrations::v9::migrate_crypto_to_tessa_key_storage(store);

  const auto data = key_data();
  // Here the imported identity does reach the file, unlike in the test without peers, because
  // storing a peer saves it too.
  EXPECT_EQ(data.peer_id.to_string(), kOwnId);
  EXPECT_EQ(data.our_certificate, std::string(kPem));
  std::vector<std::string> authorized, denied;
  for (const auto& [id, info] : data.authorized_peers) authorized.push_back(id.to_string() + " " + info.name);
  for (const auto& [id, info] : data.denied_peers) denied.push_back(id.to_string() + " " + info.name);
  // Three authorized peers: A1 under its new name, A2 from the key without a point, and the one
  // that was there before.
  EXPECT_EQ(authorized, (std::vector<std::string>{std::string(kA1) + " A1", std::string(kA2) + " A2", std::string(kKept) + " kept"}));
  EXPECT_EQ(denied, (std::vector<std::string>{std::string(kA2) + " A2", std::string(kD) + " D"}));

  const auto errors = own_messages(capture, Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with(
      "stored info for connectivity.crypto.authorized_peers.broken couldn't be retrieved: error deserializing data: "))
      << errors[0];
  // Authorized entries are handed over first, then the denied ones.
  std::vector<std::string> key_store_steps;
  // Reads messages of any target, unlike own_messages, so lines that do not come from the step
  // itself count as well. Two readable authorized entries and two denied ones give four steps; the
  // broken entry gives none.
  for (const auto& m : testing::messages_at(capture, Level::Info)) {
    if (m == "Storing peer as authorized") key_store_steps.push_back("authorize");
    if (m.ends_with(" forever blocked")) key_store_steps.push_back("deny");
  }
  EXPECT_EQ(key_store_steps, (std::vector<std::string>{"authorize", "authorize", "deny", "deny"}));
  // Goes through the records of every captured level, down to Trace, since neither peer content
  // nor the certificate may be logged.
  for (const auto& r : capture.records()) {
    EXPECT_EQ(r.message.find("PRIVATE-TEXT"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("BEGIN CERTIFICATE"), std::string::npos) << r.message;
  }
  // The stored pairing keys stay where they were.
  EXPECT_EQ(testing::dump(store, P::Persistent), before);
}

// Our own identity cannot be read: the error chain is logged and the peers still move.
TEST_F(MigrateCryptoToKeyStorage, UnreadableOwnIdentityIsReportedAndPeersStillMove) {
  struct Case {
    // Without a value the key is not written, which leads to the "given keypath is invalid" error.
    std::optional<std::string> peer_id;
    std::optional<std::string> certificate;
    std::string error;  // a prefix when it ends with ": "
  };
  const std::string prefix = "failed to migrate own peer_id and certificate: ";
  // The rows follow the order of reading: id, certificate, then its conversion to text.
  // `[255,254,65]` decodes well as three bytes and fails only at the last stage, because 255
  // cannot occur in UTF-8. The PEM given as a JSON string fails earlier, since an array is
  // expected.
  const std::vector<Case> cases = {
      {"\"not-a-uuid\"", cert_bytes_json(kPem),
       prefix + "stored info for `connectivity.crypto.peer_id` couldn't be retrieved: error deserializing data: "},
      {fmt::format("\"{}\"", kOwnId), std::nullopt,
       prefix + "stored info for `connectivity.crypto.certificate` couldn't be retrieved: given keypath is invalid"},
      {fmt::format("\"{}\"", kOwnId), "\"a PEM as text\"",
       prefix + "stored info for `connectivity.crypto.certificate` couldn't be retrieved: error deserializing data: "},
      {fmt::format("\"{}\"", kOwnId), "[255,254,65]",
       prefix + "failed to get PEM string from stored certificate: 3 bytes are not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Without this, kA1 from the previous row would still be in the file and the last check would
    // prove nothing. In the first row there is no file yet, which fs::remove accepts.
    fs::remove(key_store_file());
    auto store = testing::memory_store();
    if (c.peer_id) testing::set_raw(store, "connectivity.crypto.peer_id", *c.peer_id, P::Persistent);
    if (c.certificate) testing::set_raw(store, "connectivity.crypto.certificate", *c.certificate, P::Persistent);
    // The key ends in `a1`, not in the peer's id; the check for kA1 below shows that the id is
    // taken from the stored value.
    testing::set_raw(store, "connectivity.crypto.authorized_peers.a1", testing::encode(peer(kA1, "A1")), P::Persistent);
    ScopedCapture capture(Level::Trace);
    migrations::v9::migrate_crypto_to_tessa_key_storage(store);

    const auto errors = own_messages(capture, Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    // Text after the colon comes from the decoder, so only the part before it is compared; the
    // other messages are fixed and must match in full.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(errors[0].starts_with(c.error)) << errors[0];
    } else {
      EXPECT_EQ(errors[0], c.error);
    }
    const auto data = key_data();
    // Three of the rows store a valid peer id, and it is still not taken over: id and certificate
    // are imported together or not at all.
    EXPECT_NE(data.peer_id.to_string(), kOwnId);
    EXPECT_TRUE(data.authorized_peers.contains(*PeerId::from_str(kA1)));
  }
}

// The key store cannot be opened (its folder lies below a plain file): logged, nothing moved.
TEST_F(MigrateCryptoToKeyStorage, KeyStoreThatCannotBeOpenedEndsTheStep) {
  // The temporary stream closes at the end of the statement, so the file exists before the step
  // tries to use it as a folder.
  std::ofstream(dir_ / "blocker") << "not a folder";
  ::setenv("XDG_DATA_HOME", (dir_ / "blocker").c_str(), 1);
  auto store = testing::memory_store();
  store_own_identity(store);
  // With an identity and a peer both ready to move, the missing "Storing peer" line shows that the
  // step stopped, not that it had nothing to do.
  testing::set_raw(store, "connectivity.crypto.authorized_peers.a1", testing::encode(peer(kA1, "A1")), P::Persistent);
  ScopedCapture capture(Level::Trace);
  migrations::v9::migrate_crypto_to_tessa_key_storage(store);

  const auto errors = own_messages(capture, Level::Error);
  // A single error also shows that the step does not go on to report the identity or the peers one
  // by one.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("failed to migrate authorized peers, the TessaKeyStorage couldn't be loaded: "))
      << errors[0];
  EXPECT_TRUE(testing::messages_at(capture, Level::Info).size() >= 1u);
  EXPECT_EQ(capture.count("Storing peer as authorized"), 0u);
}

// The secondary-display application keeps its pairing data in the client-side key store.
TEST_F(MigrateCryptoToKeyStorage, SecondaryDisplayIdentityUsesTheClientSide) {
  // EXPECT_EXIT runs the body in a child process, so the other identity does not leak into the
  // remaining tests. The checks are folded into one returned value because the parent sees only
  // the exit code.
  EXPECT_EXIT(testing::under_identity(tessa_identity::AppIdentity::VexaSecondary,
                                      [] {
                                        auto store = testing::memory_store();
                                        testing::set_raw(store, "connectivity.crypto.denied_peers.d",
                                                         testing::encode(peer(kD, "D")), P::Persistent);
                                        ScopedCapture capture(Level::Trace);
                                        migrations::v9::migrate_crypto_to_tessa_key_storage(store);
                                        auto file = TessaKeyStorage::path("VexaSecondary-dev", Variant::Client);
                                        auto data = TessaKeyData::from_json(read_text(*file));
                                        // `data` is tested before it is dereferenced. The last
                                        // condition requires that no server-side key store exists
                                        // under this name, so the side is chosen and not merely
                                        // added.
                                        return capture.count("migrating crypto info for VexaSecondary-dev (Client)") == 1 &&
                                               data && data->denied_peers.size() == 1 &&
                                               !TessaKeyStorage::exists("VexaSecondary-dev", Variant::Server);
                                      }),
              ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sorvik_runtime::store
