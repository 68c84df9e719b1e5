/*
 * Puts tablets of each standing (unknown, paired, denied, changed certificate, unreadable
 * certificate) through the client certificate verifier. An attempt enters through `connect`, the
 * verifier checks the certificate against the fixture's key store, and its approver puts an event
 * on a channel that the test reads from the other end. The tests compare the refusal text, the
 * events and the log lines, since a refusal may show in just some of them. Later tests close the
 * loop: a user's answer is recorded in the store and the same tablet tries again. The last one
 * checks the TLS 1.3 handshake signature on its own.
 */
#include "tessa_sync_quic/server/approval.h"
#include "tessa_sync_quic/server/pairing_decision.h"

#include "sorvik_utils/log.h"
#include "store_fixture.h"
#include "tessa_peer_identity/verifiers.h"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <thread>

namespace tessa_sync_quic::server {
namespace {

using namespace approval_event;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;
using tessa_peer_identity::AuthorizationKind;
using tessa_peer_identity::verifiers::ClientVerifier;
using tessa_peer_identity::verifiers::kNotApproved;
using tessa_peer_identity::verifiers::kPendingApproval;
using testing::Tablet;

using Verifier = ClientVerifier<tessa_key_store::TessaKeyStorage, InternalApprover>;

// Compares only the start of the message, so a caller can leave out a tail that varies, such as
// the reason after "Error validating peer cert: ". The level must match exactly.
bool logged(const ScopedCapture& capture, Level level, std::string_view prefix) {
  for (const auto& r : capture.records())
    if (r.level == level && r.message.starts_with(prefix)) return true;
  return false;
}

// The two ends of one approval channel: `events_` receives, and the approver inside `verifier_`
// holds the sender. Both are optional because they can be built only once the base fixture has set
// up the store, and because a test can drop the verifier to close the channel.
class Approval : public testing::StoreFixture {
 protected:
  void SetUp() override {
    // Must come first: the verifier below is built from `store_`.
    StoreFixture::SetUp();
    auto [events, sender] = ConnectionApprovalEvents::create();
    events_.emplace(std::move(events));
    verifier_.emplace(store_, InternalApprover(std::move(sender)));
  }
  void TearDown() override {
    // The verifier goes before the base fixture takes down the store it was built from. A reset is
    // harmless when the test has already emptied it.
    verifier_.reset();
    StoreFixture::TearDown();
  }
  // The TLS refusal text, or "accepted".
  std::string connect(const Tablet& tablet) {
    auto answer = verifier_->verify_client_cert(tablet.der);
    return answer ? "accepted" : answer.error().text;
  }

  std::optional<ConnectionApprovalEvents> events_;
  std::optional<Verifier> verifier_;
};

TEST_F(Approval, UnknownTabletIsPendingAndRaisesOneApprovalEvent) {
  const Tablet tablet = Tablet::make();
  EXPECT_EQ(connect(tablet), kPendingApproval);
  auto event = events_->try_next_event();
  ASSERT_TRUE(event.has_value());
  ASSERT_TRUE(std::holds_alternative<AwaitingApproval>(*event));
  EXPECT_EQ(std::get<AwaitingApproval>(*event).presented.peer_id, tablet.info.peer_id);
  EXPECT_EQ(std::get<AwaitingApproval>(*event).presented.hash, tablet.info.hash);
  // An empty result here proves that one attempt raised one event, not several.
  EXPECT_FALSE(events_->try_next_event().has_value());
  // Asking for approval must not itself store a decision: the same certificate still needs
  // approval afterwards.
  EXPECT_TRUE(std::holds_alternative<tessa_peer_identity::validation::NeedsApproval>(store_->validate_peer_certificate(tablet.der).value()));
}

TEST_F(Approval, PairedTabletIsAcceptedWithOneAutoApprovedEvent) {
  Tablet tablet = Tablet::make();
  tablet.info.last_seen = 1234;  // the record as stored at pairing time
  ASSERT_TRUE(store_->authorize_peer(tablet.info, AuthorizationKind::Authorized).has_value());
  EXPECT_EQ(connect(tablet), "accepted");
  auto event = events_->try_next_event();
  ASSERT_TRUE(event.has_value());
  ASSERT_TRUE(std::holds_alternative<AutoApproved>(*event));
  // Compared with the record handed to `authorize_peer` above, so the event has to describe the
  // stored pairing.
  EXPECT_EQ(std::get<AutoApproved>(*event).stored, tablet.info);
  EXPECT_FALSE(events_->try_next_event().has_value());
}

TEST_F(Approval, DeniedTabletsAreRefusedWithoutAnEvent) {
  const Tablet forever = Tablet::make(), until_launch = Tablet::make(), both = Tablet::make();
  ASSERT_TRUE(store_->authorize_peer(forever.info, AuthorizationKind::Denied).has_value());
  ASSERT_TRUE(store_->authorize_peer(until_launch.info, AuthorizationKind::TemporarilyDenied).has_value());
  // For `both`, the denial is stored after an approval and has to win over it.
  ASSERT_TRUE(store_->authorize_peer(both.info, AuthorizationKind::Authorized).has_value());
  ASSERT_TRUE(store_->authorize_peer(both.info, AuthorizationKind::Denied).has_value());
  for (const Tablet* tablet : {&forever, &until_launch, &both}) {
    ScopedCapture capture;
    EXPECT_EQ(connect(*tablet), kNotApproved);
    EXPECT_TRUE(logged(capture, Level::Warn, "Peer " + tablet->info.peer_id.to_string() + " is not approved for connecting"));
  }
  // Checked once after all three attempts, so an event from any of them would show here.
  EXPECT_FALSE(events_->try_next_event().has_value());
}

TEST_F(Approval, ChangedCertificateIsRefusedAndReported) {
  // Two tablets made with one id have the same peer id but different certificates, as when a
  // paired tablet is set up anew.
  const tessa_peer_identity::PeerId id = tessa_peer_identity::PeerId::new_random();
  const Tablet paired = Tablet::make(id), reset = Tablet::make(id);
  ASSERT_TRUE(store_->authorize_peer(paired.info, AuthorizationKind::Authorized).has_value());
  EXPECT_EQ(connect(reset), kNotApproved);
  auto event = events_->try_next_event();
  ASSERT_TRUE(event.has_value());
  ASSERT_TRUE(std::holds_alternative<MismatchRejected>(*event));
  // The stored hash comes first and the presented one second; swapping them would report the
  // change backwards.
  EXPECT_EQ(std::get<MismatchRejected>(*event).mismatch, (tessa_peer_identity::MismatchInfo{paired.info.hash, reset.info.hash}));
}

TEST_F(Approval, UnreadableCertificateIsRefusedWithoutAnEvent) {
  ScopedCapture capture;
  // Two bytes cannot hold a certificate. The peer gets the same text as a denied tablet, and only
  // the Error log line tells the cases apart.
  auto answer = verifier_->verify_client_cert(std::vector<std::uint8_t>{0x30, 0x00});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text, kNotApproved);
  EXPECT_TRUE(logged(capture, Level::Error, "Error validating peer cert: "));
  EXPECT_FALSE(events_->try_next_event().has_value());
}

TEST_F(Approval, ElevenUnreadAttemptsLeaveTenEvents) {
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::hours(1));  // the line is rate-limited: start afresh
  ScopedCapture capture;
  // Every `make` gives another tablet, so these are eleven separate requests. The channel takes
  // ten; the eleventh tablet is still answered as pending and loses only its event, which the
  // single log line records.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(connect(Tablet::make()), kPendingApproval);
  EXPECT_EQ(capture.count("Failed to notify about client needing approval: no available capacity"), 1u);
  // The loop below ends because the channel is empty but still open. With `verifier_` reset it
  // would never end, as a closed channel keeps answering Interrupted.
  int waiting = 0;
  while (events_->try_next_event()) ++waiting;
  EXPECT_EQ(waiting, 10);
}

TEST_F(Approval, ClosedChannelGivesInterruptedForEver) {
  const Tablet tablet = Tablet::make();
  EXPECT_EQ(connect(tablet), kPendingApproval);
  verifier_.reset();  // the last sending handle goes with the approver
  // An event queued before the channel closed is still delivered; Interrupted starts only after
  // it.
  EXPECT_TRUE(std::holds_alternative<AwaitingApproval>(events_->try_next_event().value()));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::holds_alternative<Interrupted>(events_->try_next_event().value()));
  // The waiting call must return too, not sleep on a channel that nothing can send to any more.
  EXPECT_TRUE(std::holds_alternative<Interrupted>(events_->next_event()));
}

TEST(ApprovalChannel, SendsToAGoneReceiverAreLoggedAndNextEventWaits) {
  auto [events, sender] = ConnectionApprovalEvents::create();
  // The thread sends through its own copy of the sender. `next_event` passes whichever side is
  // first: it finds the event queued or waits for it.
  std::thread producer([s = sender] { InternalApprover(s).approved(tessa_peer_identity::PeerInfo{tessa_peer_identity::PeerId::new_random(), "a", "h", 1}); });
  EXPECT_TRUE(std::holds_alternative<AutoApproved>(events.next_event()));
  producer.join();
  {
    // Moving the receiver into this block destroys it at the closing brace, while `sender` lives
    // on outside.
    auto gone = std::move(events);
  }
  ScopedCapture capture;
  // Sending with no receiver must return normally and leave its trace in the log.
  InternalApprover(sender).mismatched({"k", "c"});
  EXPECT_EQ(capture.count("Failed to notify of client pairing mismatch event: channel closed"), 1u);
}

TEST(ApprovalEventText, DebugForms) {
  const tessa_peer_identity::PeerInfo info{tessa_peer_identity::PeerId::from_str("67e55044-10b1-426f-9247-bb680e5fe0c8").value(), "iPad", "h", 5};
  EXPECT_EQ(debug_string(AutoApproved{info}), "AutoApproved: " + info.debug_string());
  // Holds the same record as the event above but prints only its name; of these forms,
  // AutoApproved alone shows the peer.
  EXPECT_EQ(debug_string(AwaitingApproval{info}), "AwaitingApproval");
  EXPECT_EQ(debug_string(MismatchRejected{}), "MismatchRejected");
  EXPECT_EQ(debug_string(Interrupted{}), "Interrupted");
  EXPECT_EQ(debug_string(TimedOut{}), "TimedOut");
}

TEST(RemoteApproverLog, OnlyLogs) {
  ScopedCapture capture;
  // Built without a sender, unlike InternalApprover, so the log is where these three calls are
  // checked.
  RemoteApprover approver;
  const tessa_peer_identity::PeerInfo info{tessa_peer_identity::PeerId::new_random(), "iPad", "h", 5};
  approver.needs_approval(info, {});
  approver.approved(info);
  approver.mismatched({});
  EXPECT_EQ(capture.count("Remote socket received client that needs approval, remote clients should be pre-approved, ignoring. Peer: iPad"), 1u);
  EXPECT_EQ(capture.count("Remote socket approved peer: iPad"), 1u);
  EXPECT_EQ(capture.count("Remote socket received client with mismatched peer info, ignoring."), 1u);
}

// A tablet names itself in its certificate; that name must not be able to end a log line.
TEST_F(Approval, PeerGivenNamesAreLoggedEscaped) {
  // The real newline would make the rest of the name look like a log record of its own.
  const std::string forged = "iPad\n2026-01-01T00:00:00Z info  forged line";
  // Here the newline is two characters, a backslash and an "n", so the whole name stays on one
  // line.
  const std::string escaped = "iPad\\n2026-01-01T00:00:00Z info  forged line";
  // Two tablets are needed because temporary and lasting denials write different log lines, and
  // each has to escape the name.
  const Tablet denied = Tablet::make(tessa_peer_identity::PeerId::new_random(), forged);
  const Tablet blocked = Tablet::make(tessa_peer_identity::PeerId::new_random(), forged);
  ASSERT_TRUE(store_->authorize_peer(denied.info, AuthorizationKind::TemporarilyDenied).has_value());
  ASSERT_TRUE(store_->authorize_peer(blocked.info, AuthorizationKind::Denied).has_value());
  ScopedCapture capture;
  EXPECT_EQ(connect(denied), kNotApproved);
  EXPECT_EQ(connect(blocked), kNotApproved);
  RemoteApprover remote;
  remote.needs_approval(denied.info, {});
  remote.approved(denied.info);

  const std::string expected[] = {
      fmt::format("Peer {} ({}) is temporarily denied", denied.info.peer_id.to_string(), escaped),
      fmt::format("Peer {} ({}) is denied access", blocked.info.peer_id.to_string(), escaped),
      "Remote socket received client that needs approval, remote clients should be pre-approved, ignoring. Peer: " + escaped,
      "Remote socket approved peer: " + escaped,
  };
  for (const auto& line : expected) EXPECT_EQ(capture.count(line), 1u) << line;
  // Covers every captured record, including lines that the list above does not name.
  for (const auto& r : capture.records()) EXPECT_EQ(r.message.find('\n'), std::string::npos) << r.message;
}

TEST_F(Approval, ApprovedTabletConnectsOnItsNextAttempt) {
  const Tablet tablet = Tablet::make();
  EXPECT_EQ(connect(tablet), kPendingApproval);
  // The request as shown to the user; the answer is built from it and checked against it when
  // recorded.
  auto asked = std::get<AwaitingApproval>(events_->try_next_event().value()).presented;
  ASSERT_EQ(record_pairing_decision(*store_, asked, PairingDecision::answering(asked, true)).value(), DecisionOutcome::Recorded);
  // The verifier was not told of the answer directly: it finds the approval in the store on this
  // new attempt.
  EXPECT_EQ(connect(tablet), "accepted");
  EXPECT_TRUE(std::holds_alternative<AutoApproved>(events_->try_next_event().value()));

  const Tablet refused = Tablet::make();
  EXPECT_EQ(connect(refused), kPendingApproval);
  asked = std::get<AwaitingApproval>(events_->try_next_event().value()).presented;
  ASSERT_EQ(record_pairing_decision(*store_, asked, PairingDecision::answering(asked, false)).value(), DecisionOutcome::Recorded);
  // A "no" is stored as well, so the tablet is now refused outright and no longer told to wait.
  EXPECT_EQ(connect(refused), kNotApproved);
}

TEST_F(Approval, AnswersAreBoundToTheRequestTheyWereGivenFor) {
  const Tablet first = Tablet::make(), second = Tablet::make();
  EXPECT_EQ(connect(first), kPendingApproval);
  EXPECT_EQ(connect(second), kPendingApproval);
  // Events come out in the order of the attempts, which is what ties each request to its tablet.
  const auto asked_first = std::get<AwaitingApproval>(events_->try_next_event().value()).presented;
  const auto asked_second = std::get<AwaitingApproval>(events_->try_next_event().value()).presented;

  // A late "yes" meant for the first tablet must not pair the second.
  const PairingDecision late_yes = PairingDecision::answering(asked_first, true);
  ScopedCapture capture;
  EXPECT_EQ(record_pairing_decision(*store_, asked_second, late_yes).value(), DecisionOutcome::NotForThisRequest);
  EXPECT_TRUE(logged(capture, Level::Warn, "Pairing answer for peer " + asked_first.peer_id.to_string()));
  // The mismatched answer stored nothing: the second tablet is neither paired nor denied.
  EXPECT_EQ(connect(second), kPendingApproval);

  // Same peer id, another certificate than the one shown to the user: not this request either.
  PairingDecision other_certificate = PairingDecision::answering(asked_first, true);
  other_certificate.hash = second.info.hash;
  EXPECT_EQ(record_pairing_decision(*store_, asked_first, other_certificate).value(), DecisionOutcome::NotForThisRequest);
  EXPECT_EQ(connect(first), kPendingApproval);

  // The same answer object is accepted for its own request; being turned down for another one did
  // not use it up.
  ASSERT_EQ(record_pairing_decision(*store_, asked_first, late_yes).value(), DecisionOutcome::Recorded);
  EXPECT_EQ(connect(first), "accepted");
  // The approval covers the certificate that was shown, not the peer id alone.
  const Tablet impostor = Tablet::make(asked_first.peer_id, "iPad");
  EXPECT_EQ(connect(impostor), kNotApproved);
}

TEST_F(Approval, SignatureCheckUsesTheTabletsKey) {
  const Tablet tablet = Tablet::make(), other = Tablet::make();
  // Any 32 bytes will do, the length of a SHA-256 hash, since signing and checking use the same
  // content.
  std::vector<std::uint8_t> transcript_hash(32, 0xab);
  const auto content = tessa_peer_identity::verifiers::tls13_client_certificate_verify_content(transcript_hash);
  // Sign with GnuTLS through the key store's own PEM reader and the generator's key.
  auto sign = [&](const std::string& pem) {
    gnutls_privkey_t key;
    gnutls_privkey_init(&key);
    // Borrows the PEM text without copying it, so `pem` must outlive the import. The cast is
    // needed because the datum type has no const form.
    gnutls_datum_t d{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())), static_cast<unsigned>(pem.size())};
    EXPECT_EQ(gnutls_privkey_import_x509_raw(key, &d, GNUTLS_X509_FMT_PEM, nullptr, 0), 0);
    gnutls_datum_t data{const_cast<unsigned char*>(content.data()), static_cast<unsigned>(content.size())}, sig;
    // GnuTLS hashes the content with SHA-256 itself, so it is passed whole. It also allocates
    // `sig.data`, which is why the bytes are copied out before `gnutls_free`.
    EXPECT_EQ(gnutls_privkey_sign_data(key, GNUTLS_DIG_SHA256, 0, &data, &sig), 0);
    std::vector<std::uint8_t> out(sig.data, sig.data + sig.size);
    gnutls_free(sig.data);
    gnutls_privkey_deinit(key);
    return out;
  };
  using tessa_peer_identity::verifiers::SignatureScheme;
  EXPECT_TRUE(verifier_->verify_tls13_signature(content, tablet.der, {SignatureScheme::EcdsaSecp256r1Sha256, sign(tablet.key_pem)}).has_value());
  // A well-formed signature over the same content, made with another tablet's key: the key is the
  // only thing wrong with it.
  auto refused = verifier_->verify_tls13_signature(content, tablet.der, {SignatureScheme::EcdsaSecp256r1Sha256, sign(other.key_pem)});
  ASSERT_FALSE(refused.has_value());
  // The TLS alert decrypt_error, which the protocol uses for a handshake signature that does not
  // verify.
  EXPECT_EQ(refused.error().alert(), 51);
}

}  // namespace
}  // namespace tessa_sync_quic::server
