#include "tessa_key_store/tessa_key_storage.h"

#include "platform/security/file_key_item_store.h"
#include "platform/security/recording_key_item_store.h"
#include "sorvik_utils/log.h"
#include "tessa_key_store/identity_store.h"
#include "tessa_peer_identity/certificate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessa_key_store {
namespace {

namespace fs = std::filesystem;
namespace v = tessa_peer_identity::validation;
using platform::security::ItemError;
using platform::security::RecordingKeyItemStore;
using tessa_peer_identity::AuthorizationKind;
using tessa_peer_identity::PeerId;
using tessa_peer_identity::PeerInfo;
using Op = RecordingKeyItemStore::Op;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;

constexpr const char* kIdentity = "TessaronDrennor";
constexpr const char* kService = "TessaronDrennor-PrivateKey";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string hostname() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

bool logged(const ScopedCapture& capture, Level level, std::string_view prefix) {
  for (const auto& r : capture.records())
    if (r.level == level && r.message.starts_with(prefix)) return true;
  return false;
}

// A tablet: its certificate and the record made from it.
struct Tablet {
  std::vector<std::uint8_t> der;
  PeerInfo info;
  static Tablet make(const PeerId& id = PeerId::new_random(), std::string name = "iPad") {
    auto generated = tessa_peer_identity::generate_certificate_and_key(id, std::move(name));
    auto info = PeerInfo::from_certificate(generated->certificate.der);
    return Tablet{generated->certificate.der, *info};
  }
};

class KeyStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "key-store-XXXXXX").string();
    dir_ = mkdtemp(templ.data());
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file() const { return dir_ / "Tessaron" / kIdentity / "TessaPeerData-Server.json"; }
  std::shared_ptr<TessaKeyStorage> open() {
    auto store = TessaKeyStorage::open(kIdentity, Variant::Server, keychain_);
    EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().to_string());
    return store ? *store : nullptr;
  }
  void write_file(std::string_view text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }

  fs::path dir_;
  std::shared_ptr<RecordingKeyItemStore> keychain_ = std::make_shared<RecordingKeyItemStore>();
};

TEST_F(KeyStorage, PathFollowsIdentityAndVariant) {
  EXPECT_EQ(TessaKeyStorage::path(kIdentity, Variant::Server).value(), file());
  EXPECT_EQ(TessaKeyStorage::path("TessaronDrennor-beta", Variant::None).value(), dir_ / "Tessaron" / "TessaronDrennor-beta" / "TessaPeerData.json");
  EXPECT_EQ(TessaKeyStorage::path(kIdentity, Variant::Client).value().filename(), "TessaPeerData-Client.json");
  EXPECT_FALSE(TessaKeyStorage::exists(kIdentity, Variant::Server));
}

TEST_F(KeyStorage, FirstOpenCreatesIdentityFileAndKeychainItem) {
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_TRUE(TessaKeyStorage::exists(kIdentity, Variant::Server));
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const PeerId id = store->our_peer_id();
  const auto key = keychain_->item(kService, id.to_string());
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->starts_with("-----BEGIN PRIVATE KEY-----"));
  const std::string text = slurp(file());
  EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos);
  EXPECT_NE(text.find(id.to_string()), std::string::npos);
  EXPECT_NE(text.back(), '\n');

  auto info = store->our_peer_info();
  ASSERT_TRUE(info.has_value()) << info.error().to_string();
  EXPECT_EQ(info->peer_id, id);
  EXPECT_EQ(info->name, hostname());
  EXPECT_EQ(store->our_certificates().value().size(), 1u);
  EXPECT_EQ(store->our_private_key().value().kind, tessa_peer_identity::PrivateKeyDer::Kind::Pkcs8);
  EXPECT_EQ(store->debug_string(), "TessaKeyStorage(Path(\"" + file().string() + "\"))");
}

TEST_F(KeyStorage, KeySurvivesARestartFromItsPrivateFile) {
  auto files = std::make_shared<platform::security::FileKeyItemStore>(platform::security::FileKeyItemStore::default_root());
  PeerId id;
  std::vector<std::uint8_t> key, certificate;
  {
    auto store = TessaKeyStorage::open(kIdentity, Variant::Server, files);
    ASSERT_TRUE(store.has_value()) << store.error().to_string();
    id = (*store)->our_peer_id();
    key = (*store)->our_private_key().value().der;
    certificate = (*store)->our_certificates().value().front();
  }
  const fs::path key_file = files->item_path(kService, id.to_string()).value();
  struct stat st{};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(key_file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto restarted_files = std::make_shared<platform::security::FileKeyItemStore>(platform::security::FileKeyItemStore::default_root());
  auto store = TessaKeyStorage::open(kIdentity, Variant::Server, restarted_files);
  ASSERT_TRUE(store.has_value()) << store.error().to_string();
  EXPECT_EQ((*store)->our_peer_id(), id);
  EXPECT_EQ((*store)->our_private_key().value().der, key);
  EXPECT_EQ((*store)->our_certificates().value().front(), certificate);
}

TEST_F(KeyStorage, ReopeningKeepsTheIdentityWithoutTouchingTheKeychain) {
  PeerId id;
  {
    auto store = open();
    id = store->our_peer_id();
  }
  const std::size_t adds = keychain_->count(Op::Add);
  auto store = open();
  EXPECT_EQ(store->our_peer_id(), id);
  EXPECT_EQ(keychain_->count(Op::Add), adds);
  EXPECT_EQ(keychain_->count(Op::Update), 0u);
}

TEST_F(KeyStorage, DecisionsPersistAndTemporaryOnesDoNot) {
  const Tablet authorized = Tablet::make(), denied = Tablet::make(), temp_denied = Tablet::make(), temp_authorized = Tablet::make();
  {
    auto store = open();
    ASSERT_TRUE(store->authorize_peer(authorized.info, AuthorizationKind::Authorized).has_value());
    ASSERT_TRUE(store->authorize_peer(denied.info, AuthorizationKind::Denied).has_value());
    ASSERT_TRUE(store->authorize_peer(temp_denied.info, AuthorizationKind::TemporarilyDenied).has_value());
    ASSERT_TRUE(store->authorize_peer(temp_authorized.info, AuthorizationKind::TemporarilyAuthorized).has_value());
    EXPECT_EQ(store->peer_list().size(), 4u);
    EXPECT_TRUE(std::holds_alternative<v::Denied>(store->validate_peer_certificate(temp_denied.der).value()));
    EXPECT_TRUE(std::holds_alternative<v::Approved>(store->validate_peer_certificate(temp_authorized.der).value()));
  }
  auto store = open();
  auto a = store->validate_peer_certificate(authorized.der).value();
  ASSERT_TRUE(std::holds_alternative<v::Approved>(a));
  EXPECT_EQ(std::get<v::Approved>(a).stored, authorized.info);  // the stored record, with its stored last_seen
  EXPECT_TRUE(std::holds_alternative<v::Denied>(store->validate_peer_certificate(denied.der).value()));
  EXPECT_TRUE(std::holds_alternative<v::NeedsApproval>(store->validate_peer_certificate(temp_denied.der).value()));
  EXPECT_TRUE(std::holds_alternative<v::NeedsApproval>(store->validate_peer_certificate(temp_authorized.der).value()));
  const auto rows = store->peer_list();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].authorization, AuthorizationKind::Authorized);
  EXPECT_EQ(rows[1].authorization, AuthorizationKind::Denied);
}

TEST_F(KeyStorage, CertificateDecisionTable) {
  auto store = open();
  const PeerId shared_id = PeerId::new_random();
  const Tablet paired = Tablet::make(shared_id);
  const Tablet same_id_other_certificate = Tablet::make(shared_id);
  ASSERT_TRUE(store->authorize_peer(paired.info, AuthorizationKind::Authorized).has_value());

  auto mismatch = store->validate_peer_certificate(same_id_other_certificate.der).value();
  ASSERT_TRUE(std::holds_alternative<v::Mismatched>(mismatch));
  EXPECT_EQ(std::get<v::Mismatched>(mismatch).mismatch.known, paired.info.hash);
  EXPECT_EQ(std::get<v::Mismatched>(mismatch).mismatch.current, same_id_other_certificate.info.hash);

  // The hash comparison is exact: a case-only difference is a mismatch.
  PeerInfo case_changed = paired.info;
  for (char& c : case_changed.hash) c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
  ASSERT_TRUE(store->authorize_peer(case_changed, AuthorizationKind::Authorized).has_value());
  EXPECT_TRUE(std::holds_alternative<v::Mismatched>(store->validate_peer_certificate(paired.der).value()));

  // A temporary authorisation wins over the file's for lookups and the hash check.
  ASSERT_TRUE(store->authorize_peer(paired.info, AuthorizationKind::TemporarilyAuthorized).has_value());
  EXPECT_EQ(store->authorized_peer_info(shared_id).value(), paired.info);
  EXPECT_TRUE(std::holds_alternative<v::Approved>(store->validate_peer_certificate(paired.der).value()));

  // Denied for good leaves the authorisation in place, and the denial wins.
  ASSERT_TRUE(store->authorize_peer(paired.info, AuthorizationKind::Denied).has_value());
  EXPECT_TRUE(store->authorized_peer_info(shared_id).has_value());
  EXPECT_TRUE(std::holds_alternative<v::Denied>(store->validate_peer_certificate(paired.der).value()));

  auto unreadable = store->validate_peer_certificate(std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind(), Error::Kind::PeerIdentityError);
}

TEST_F(KeyStorage, TemporaryDenialRemovesTheAuthorisationFromTheFile) {
  const Tablet tablet = Tablet::make();
  {
    auto store = open();
    ASSERT_TRUE(store->authorize_peer(tablet.info, AuthorizationKind::Authorized).has_value());
    ASSERT_TRUE(store->authorize_peer(tablet.info, AuthorizationKind::TemporarilyDenied).has_value());
    EXPECT_EQ(slurp(file()).find(tablet.info.peer_id.to_string()), std::string::npos);
  }
  EXPECT_TRUE(std::holds_alternative<v::NeedsApproval>(open()->validate_peer_certificate(tablet.der).value()));
}

TEST_F(KeyStorage, DamagedFileIsMovedAsideAndReported) {
  const std::string damaged = "{\"version\": 1, \"peer_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\", \"authorized_pe";
  write_file(damaged);
  ScopedCapture capture;
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_TRUE(logged(capture, Level::Error, "Failed to read file: "));
  EXPECT_TRUE(logged(capture, Level::Error, "Moved the unreadable key store aside to "));

  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(file().parent_path()))
    if (entry.path().filename().string().starts_with("TessaPeerData-Server.json.corrupt-")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(slurp(aside[0]), damaged);
  EXPECT_TRUE(TessaKeyData::from_json(slurp(file())).has_value());
  EXPECT_NE(store->our_peer_id().to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");
}

TEST_F(KeyStorage, FilesThatOpenWithRepairs) {
  // Version kept as read; missing names read as absent and are written back as null.
  write_file(R"({"version":7,"peer_id":"0f8fad5b-d9cb-469f-a165-70867728950e","authorized_peers":{},"denied_peers":{}})");
  {
    auto store = open();
    EXPECT_EQ(store->our_peer_id().to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    const auto data = TessaKeyData::from_json(slurp(file())).value();
    EXPECT_EQ(data.version, 7);
    EXPECT_TRUE(data.our_certificate.has_value());
    EXPECT_NE(slurp(file()).find("\"our_name\": null"), std::string::npos);
  }
  // The nil id is renewed, with a new certificate and keychain item.
  write_file(R"({"version":1,"peer_id":"00000000-0000-0000-0000-000000000000","authorized_peers":{},"denied_peers":{}})");
  {
    auto store = open();
    EXPECT_FALSE(store->our_peer_id().is_nil());
    EXPECT_TRUE(keychain_->item(kService, store->our_peer_id().to_string()).has_value());
    EXPECT_EQ(TessaKeyData::from_json(slurp(file())).value().peer_id, store->our_peer_id());
  }
}

TEST_F(KeyStorage, CertificateWithoutKeyGetsANewPairForTheSameId) {
  PeerId id;
  std::string old_certificate;
  {
    auto store = open();
    id = store->our_peer_id();
    old_certificate = TessaKeyData::from_json(slurp(file())).value().our_certificate.value();
  }
  ASSERT_TRUE(keychain_->remove({kService, id.to_string(), platform::security::Synchronizable::Any}).has_value());
  auto store = open();
  EXPECT_EQ(store->our_peer_id(), id);
  EXPECT_NE(TessaKeyData::from_json(slurp(file())).value().our_certificate.value(), old_certificate);
  EXPECT_TRUE(keychain_->item(kService, id.to_string()).has_value());
}

// A key item that is text but no key TLS can use with our certificate.
std::vector<std::pair<const char*, std::string>> unusable_keys(const std::string& good_pem) {
  const std::string zeros_der(138, '\0');
  std::string zeros_b64;
  for (std::size_t i = 0; i < zeros_der.size() / 3 * 4; ++i) zeros_b64 += 'A';
  return {
      {"truncated PEM", good_pem.substr(0, good_pem.size() / 2)},
      {"PEM block of zeros", "-----BEGIN PRIVATE KEY-----\n" + zeros_b64 + "\n-----END PRIVATE KEY-----\n"},
      {"no PEM at all", "not a key\n"},
      {"another identity's key", tessa_peer_identity::generate_certificate_and_key(PeerId::new_random(), "x")->key_pair.pkcs8_pem},
  };
}

TEST_F(KeyStorage, UnusableKeyIsSetAsideAndANewIdentityMade) {
  std::string good_pem;
  {
    auto store = open();
    good_pem = keychain_->item(kService, store->our_peer_id().to_string()).value();
  }
  for (const auto& [name, broken] : unusable_keys(good_pem)) {
    SCOPED_TRACE(name);
    const PeerId id = TessaKeyData::from_json(slurp(file())).value().peer_id;
    const std::string old_certificate = TessaKeyData::from_json(slurp(file())).value().our_certificate.value();
    keychain_->seed(kService, id.to_string(), broken);
    const std::size_t items = keychain_->item_count();

    ScopedCapture capture;
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_NE(TessaKeyData::from_json(slurp(file())).value().our_certificate.value(), old_certificate) << "a new identity";
    auto key = store->our_private_key();
    ASSERT_TRUE(key.has_value());
    EXPECT_TRUE(identity_store::is_usable_private_key(*key, store->our_certificates().value().front()));
    EXPECT_EQ(keychain_->item_count(), items + 1) << "the broken key is kept beside the new one";

    std::size_t warnings = 0;
    for (const auto& r : capture.records()) {
      if (r.level != Level::Warn) continue;
      ++warnings;
      EXPECT_TRUE(r.message.starts_with("The private key in keychain item " + std::string(kService) + "/" + id.to_string() +
                                        " is not a usable key: moved it aside to keychain item " + kService + "/" + id.to_string() +
                                        ".corrupt-"))
          << r.message;
    }
    EXPECT_EQ(warnings, 1u);
  }
}

TEST_F(KeyStorage, UnusableKeyFileIsKeptBesideItsReplacement) {
  auto files = std::make_shared<platform::security::FileKeyItemStore>(platform::security::FileKeyItemStore::default_root());
  PeerId id;
  {
    auto store = TessaKeyStorage::open(kIdentity, Variant::Server, files);
    ASSERT_TRUE(store.has_value());
    id = (*store)->our_peer_id();
  }
  const fs::path key_file = files->item_path(kService, id.to_string()).value();
  const std::string cut = slurp(key_file).substr(0, 60);
  std::ofstream(key_file, std::ios::trunc) << cut;

  ScopedCapture capture;
  auto store = TessaKeyStorage::open(kIdentity, Variant::Server, files);
  ASSERT_TRUE(store.has_value()) << store.error().to_string();
  EXPECT_TRUE((*store)->our_private_key().has_value());
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(key_file.parent_path()))
    if (entry.path().filename().string().starts_with(key_file.filename().string() + ".corrupt-")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(slurp(aside[0]), cut);
  struct stat st{};
  ASSERT_EQ(::stat(aside[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(logged(capture, Level::Warn, "The private key in " + key_file.string() + " is not a usable key: moved it aside to " + aside[0].string()));
}

TEST_F(KeyStorage, KeychainFailureStopsOpeningAndNeverMakesANewIdentity) {
  std::string before;
  {
    auto store = open();
    before = slurp(file());
  }
  const std::size_t adds = keychain_->count(Op::Add);
  const std::size_t removes = keychain_->count(Op::Remove);
  keychain_->fail_always(Op::CopyData, ItemError::failure("The user name or passphrase you entered is not correct."));
  ScopedCapture capture;
  auto store = TessaKeyStorage::open(kIdentity, Variant::Server, keychain_);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), Error::Kind::KeychainError);
  // The failure names the item it is about.
  const std::string text = store.error().to_string();
  EXPECT_TRUE(text.starts_with("Error with OS key/secret storage: Credential store error: keychain item " +
                               std::string(kIdentity) + "-PrivateKey/")) << text;
  EXPECT_TRUE(text.ends_with(": The user name or passphrase you entered is not correct.")) << text;
  EXPECT_TRUE(logged(capture, Level::Error, "Error retrieving Private Key: "));
  EXPECT_TRUE(logged(capture, Level::Error, "Critical failure to generate cert & key: "));
  EXPECT_EQ(slurp(file()), before);
  EXPECT_EQ(keychain_->count(Op::Add), adds);
  EXPECT_EQ(keychain_->count(Op::Remove), removes);
}

TEST_F(KeyStorage, KeychainWriteFailureStopsOpening) {
  keychain_->fail_always(Op::Add, ItemError::failure("read-only"));
  ScopedCapture capture;
  auto store = TessaKeyStorage::open(kIdentity, Variant::Server, keychain_);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), Error::Kind::KeychainError);
  EXPECT_TRUE(logged(capture, Level::Error, "Failed to save via keyring: "));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(KeyStorage, UnreachableFileIsAnErrorNotAFreshStart) {
  fs::create_directories(dir_ / "Tessaron");
  fs::create_directory_symlink(dir_ / "Tessaron" / kIdentity, dir_ / "Tessaron" / kIdentity);  // a loop: stat gives ELOOP
  auto store = TessaKeyStorage::open(kIdentity, Variant::Server, keychain_);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), Error::Kind::IoError);
  EXPECT_EQ(keychain_->count(Op::Add), 0u);
}

// A folder in the store's place cannot be read (even by root): the opening fails naming it, and
// nothing is moved aside or made in its place.
TEST_F(KeyStorage, AFolderInTheStoresPlaceIsLeftAsItIs) {
  fs::create_directories(file());
  auto store = TessaKeyStorage::open(kIdentity, Variant::Server, keychain_);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), Error::Kind::IoError);
  EXPECT_NE(store.error().to_string().find(file().string()), std::string::npos) << store.error().to_string();
  EXPECT_TRUE(fs::is_directory(file()));
  for (const auto& entry : fs::directory_iterator(file().parent_path()))
    EXPECT_EQ(entry.path(), file()) << "nothing beside it";
  EXPECT_EQ(keychain_->count(Op::Add), 0u);
}

TEST_F(KeyStorage, OwnInfoNameOverrideAndExport) {
  auto store = open();
  ASSERT_TRUE(store->override_peer_name("Studio Mac").has_value());
  EXPECT_EQ(store->our_peer_info().value().name, "Studio Mac");
  EXPECT_EQ(store->overridden_peer_name().value(), "Studio Mac");
  ASSERT_TRUE(store->override_peer_name(std::nullopt).has_value());
  EXPECT_EQ(store->our_peer_info().value().name, hostname());

  ASSERT_TRUE(store->authorize_peer(Tablet::make().info, AuthorizationKind::Authorized).has_value());
  ASSERT_TRUE(store->authorize_peer(Tablet::make().info, AuthorizationKind::Authorized).has_value());
  const std::string exported = store->safe_export().value();
  EXPECT_EQ(exported.find('\n'), std::string::npos);
  EXPECT_TRUE(exported.starts_with("{\"authorized_peers\":{")) << exported;
  EXPECT_TRUE(exported.ends_with(",\"version\":1}")) << exported;
  EXPECT_EQ(exported.find("PRIVATE KEY"), std::string::npos);
}

// The export of a file as it lies on disk: the bytes of the opened store's export, with the store
// file and the keychain untouched, and nothing made where there is no store.
TEST_F(KeyStorage, FileExportGivesTheStoresBytesAndChangesNothing) {
  auto store = open();
  ASSERT_TRUE(store->authorize_peer(Tablet::make().info, AuthorizationKind::Authorized).has_value());
  const std::string on_disk = slurp(file());
  const auto ops = keychain_->calls().size();
  const auto exported = TessaKeyStorage::export_file(kIdentity, Variant::Server);
  ASSERT_TRUE(exported) << exported.error().to_string();
  EXPECT_EQ(*exported, store->safe_export().value());
  EXPECT_EQ(slurp(file()), on_disk);
  EXPECT_EQ(keychain_->calls().size(), ops);

  EXPECT_FALSE(TessaKeyStorage::export_file(kIdentity, Variant::Client));
  EXPECT_FALSE(TessaKeyStorage::exists(kIdentity, Variant::Client));
  write_file("not json");
  EXPECT_FALSE(TessaKeyStorage::export_file(kIdentity, Variant::Server));
  EXPECT_EQ(slurp(file()), "not json");
}

// A name that is not UTF-8 is refused by the writer: the save fails and the file keeps what it
// held, so the next start still finds our identity.
TEST_F(KeyStorage, ANameThatIsNotUtf8NeverReachesTheFile) {
  auto store = open();
  ASSERT_TRUE(store->override_peer_name("Studio Mac").has_value());
  const auto saved = store->override_peer_name("Studio \xff");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), Error::Kind::SerializationError);
  const auto data = TessaKeyData::from_json(slurp(file()));
  ASSERT_TRUE(data.has_value()) << data.error();
  EXPECT_EQ(data->our_name, std::optional<std::string>("Studio Mac"));
  EXPECT_EQ(data->peer_id, store->our_peer_id());
}

TEST_F(KeyStorage, ResetsAndRemovals) {
  auto store = open();
  const Tablet a = Tablet::make(), b = Tablet::make();
  ASSERT_TRUE(store->authorize_peer(a.info, AuthorizationKind::Authorized).has_value());
  ASSERT_TRUE(store->authorize_peer(a.info, AuthorizationKind::TemporarilyDenied).has_value());
  ASSERT_TRUE(store->authorize_peer(b.info, AuthorizationKind::Denied).has_value());
  store->remove_peer_authorization(a.info.peer_id, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<v::NeedsApproval>(store->validate_peer_certificate(a.der).value()));
  store->remove_peer_authorization(b.info.peer_id, AuthorizationKind::Authorized);
  EXPECT_TRUE(std::holds_alternative<v::Denied>(store->validate_peer_certificate(b.der).value()));
  ASSERT_TRUE(store->reset_authorizations().has_value());
  EXPECT_TRUE(store->peer_list().empty());
  EXPECT_EQ(TessaKeyData::from_json(slurp(file())).value().denied_peers.size(), 0u);

  const PeerId old_id = store->our_peer_id();
  ASSERT_TRUE(store->reset_our_identity(true).has_value());
  EXPECT_NE(store->our_peer_id(), old_id);
  EXPECT_FALSE(keychain_->item(kService, old_id.to_string()).has_value());
  EXPECT_TRUE(keychain_->item(kService, store->our_peer_id().to_string()).has_value());
}

TEST_F(KeyStorage, TemporaryStoreWritesNothingAndCleansItsKeychainItem) {
  PeerId id;
  {
    auto store = TessaKeyStorage::temporary(kIdentity, keychain_);
    ASSERT_TRUE(store.has_value());
    id = (*store)->our_peer_id();
    EXPECT_TRUE(keychain_->item(kService, id.to_string()).has_value());
    ScopedCapture capture;
    ASSERT_TRUE((*store)->authorize_peer(Tablet::make().info, AuthorizationKind::Authorized).has_value());
    EXPECT_EQ(capture.count("Unable to save key store, temporary in-memory store in use, should only be used for testing"), 1u);
    EXPECT_EQ((*store)->debug_string(), "TessaKeyStorage(Temporary)");
  }
  EXPECT_FALSE(keychain_->item(kService, id.to_string()).has_value());
  EXPECT_FALSE(fs::exists(dir_ / "Tessaron"));
}

TEST_F(KeyStorage, ImportReplacesIdAndCertificateInMemory) {
  auto store = open();
  auto generated = tessa_peer_identity::generate_certificate_and_key(PeerId::new_random(), "old mac");
  const PeerId imported = PeerId::new_random();
  store->import_id_and_cert(imported, generated->certificate.pem);
  EXPECT_EQ(store->our_peer_id(), imported);
  EXPECT_EQ(store->our_certificates().value().front(), generated->certificate.der);
  EXPECT_EQ(slurp(file()).find(imported.to_string()), std::string::npos);
}

TEST_F(KeyStorage, ConcurrentDecisionsAndChecks) {
  auto store = open();
  std::vector<Tablet> tablets;
  for (int i = 0; i < 8; ++i) tablets.push_back(Tablet::make());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < 8; i += 4) {
        ASSERT_TRUE(store->authorize_peer(tablets[i].info, AuthorizationKind::Authorized).has_value());
        ASSERT_TRUE(store->validate_peer_certificate(tablets[i].der).has_value());
        (void)store->peer_list();
      }
    });
  }
  for (auto& t : threads) t.join();
  auto reopened = open();
  for (const auto& tablet : tablets)
    EXPECT_TRUE(std::holds_alternative<v::Approved>(reopened->validate_peer_certificate(tablet.der).value()));
}

}  // namespace
}  // namespace tessa_key_store
