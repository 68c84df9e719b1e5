/*
 * Checks that the listener's credentials come from the key store's own identity and that loading
 * fails with a clear error when the private key cannot be had. The recording keychain lets the
 * tests inject a failure and count writes.
 */
#include "tessa_sync_quic/server/credentials.h"

#include "sorvik_utils/log.h"
#include "store_fixture.h"
#include "tessa_key_store/identity_store.h"

namespace tessa_sync_quic::server {
namespace {

using platform::security::ItemError;
using Op = platform::security::RecordingKeyItemStore::Op;
using sorvik_utils::log::ScopedCapture;

using Credentials = testing::StoreFixture;

TEST_F(Credentials, ListenerGetsOurCertificateAndKey) {
  auto credentials = load_server_credentials(*store_);
  ASSERT_TRUE(credentials.has_value()) << credentials.error().to_string();
  ASSERT_EQ(credentials->certificate_chain.size(), 1u);
  // Reads the identity back out of the certificate, to show it is ours and not just any
  // certificate.
  auto own = tessa_peer_identity::PeerInfo::from_certificate(credentials->certificate_chain.front());
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->peer_id, store_->our_peer_id());
  const auto pem = keychain_->item("TessaronDrennor-PrivateKey", store_->our_peer_id().to_string()).value();
  // Compared as DER, because the keychain holds PEM text and the credentials hold the decoded key.
  EXPECT_EQ(credentials->private_key.der, tessa_key_store::identity_store::parse_private_key_pem(pem).value().der);
}

TEST_F(Credentials, KeychainFailureStopsTheListenerFromStarting) {
  // Fails every read, so a retry could not hide the error.
  keychain_->fail_always(Op::CopyData, ItemError::failure("The keychain is locked."));
  ScopedCapture capture;
  auto credentials = load_server_credentials(*store_);
  ASSERT_FALSE(credentials.has_value());
  EXPECT_EQ(credentials.error().kind(), tessa_key_store::Error::Kind::KeychainError);
  // The keychain's own text, after the item it is about.
  EXPECT_EQ(capture.count("Unable to load the server private key, not starting the listener: "
                          "Error with OS key/secret storage: Credential store error: keychain item TessaronDrennor-PrivateKey/" +
                          store_->our_peer_id().to_string() + ": The keychain is locked."),
            1u);
}

TEST_F(Credentials, LostKeyIsReportedNotSilentlyReplaced) {
  // Taken after the fixture has stored its key, so any later rise means that loading wrote a new
  // one.
  const std::size_t adds = keychain_->count(Op::Add);
  ASSERT_TRUE(store_->delete_from_keyring().has_value());
  auto credentials = load_server_credentials(*store_);
  ASSERT_FALSE(credentials.has_value());
  EXPECT_EQ(credentials.error().kind(), tessa_key_store::Error::Kind::MissingData);
  // Paired tablets know the old certificate, so a fresh key must not appear unnoticed.
  EXPECT_EQ(keychain_->count(Op::Add), adds);
}

}  // namespace
}  // namespace tessa_sync_quic::server
