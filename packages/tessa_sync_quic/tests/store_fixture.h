// A pairing store in a private XDG data folder with an in-memory keychain, and tablets to connect.
#pragma once

#include "platform/security/recording_key_item_store.h"
#include "tessa_key_store/tessa_key_storage.h"
#include "tessa_peer_identity/certificate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tessa_sync_quic::testing {

struct Tablet {
  std::vector<std::uint8_t> der;
  std::string key_pem;
  tessa_peer_identity::PeerInfo info;

  static Tablet make(const tessa_peer_identity::PeerId& id = tessa_peer_identity::PeerId::new_random(), std::string name = "iPad") {
    auto generated = tessa_peer_identity::generate_certificate_and_key(id, std::move(name));
    auto info = tessa_peer_identity::PeerInfo::from_certificate(generated->certificate.der);
    return Tablet{generated->certificate.der, generated->key_pair.pkcs8_pem, *info};
  }
};

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "sync-quic-XXXXXX").string();
    dir_ = mkdtemp(templ.data());
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    auto store = tessa_key_store::TessaKeyStorage::open("TessaronDrennor", tessa_key_store::Variant::Server, keychain_);
    ASSERT_TRUE(store.has_value()) << store.error().to_string();
    store_ = *store;
  }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::shared_ptr<platform::security::RecordingKeyItemStore> keychain_ = std::make_shared<platform::security::RecordingKeyItemStore>();
  std::shared_ptr<tessa_key_store::TessaKeyStorage> store_;
};

}  // namespace tessa_sync_quic::testing
