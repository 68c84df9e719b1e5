// A close we send can be lost: the connection stays in its closing period and answers the peer's
// retransmissions with the same close, so a tablet on a lossy link still learns why it was
// refused or that the listener stopped. The link is a relay with 20 ms each way that loses the
// server's close once.
#include "quic_fixture.h"
#include "udp_relay.h"

#include <thread>

namespace tessa_sync_quic::server {
namespace {

using namespace std::chrono_literals;
using tessa_peer_identity::AuthorizationKind;
using testing::LoseServerAnswers;
using testing::Tablet;
using testing::UdpRelay;
using Clock = std::chrono::steady_clock;

constexpr auto kLinkDelay = 20ms;

using ClosingPeriod = testing::QuicFixture;

TEST_F(ClosingPeriod, RefusalReachesATabletWhoseFirstCloseWasLost) {
  struct Case {
    const char* name;
    std::optional<AuthorizationKind> stored;  // none: a tablet the store has never seen
    bool pending;                             // "Pending Approval", else "Not Approved"
  };
  const Case cases[] = {
      {"unknown tablet", std::nullopt, true},
      {"temporarily denied tablet", AuthorizationKind::TemporarilyDenied, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Tablet tablet = Tablet::make();
    if (c.stored) {
      ASSERT_TRUE(store_->authorize_peer(tablet.info, *c.stored).has_value());
    }
    // The server refuses once it has the tablet's certificate; that close is what gets lost.
    LoseServerAnswers lose(testing::carries_client_certificate);
    UdpRelay relay(server_addr(), kLinkDelay, lose.rule());
    auto options = options_for(tablet);
    options.server = relay.address();
    auto client = connector_.connect(options);
    ASSERT_FALSE(client.has_value());
    EXPECT_GE(lose.lost(), 1u);
    EXPECT_EQ(client.error().is_pending_approval(), c.pending) << client.error().to_string();
    EXPECT_EQ(client.error().is_rejected(), !c.pending) << client.error().to_string();
  }
}

TEST_F(ClosingPeriod, StoppingListenerReachesATabletWhoseCloseWasLost) {
  LoseServerAnswers lose;
  UdpRelay relay(server_addr(), kLinkDelay, lose.rule());
  auto link = open_stream(relay.address());
  ASSERT_TRUE(link.has_value());
  auto& out = link->client_halves.first;
  std::this_thread::sleep_for(100ms);  // acknowledgements settle: the next server packet is the close

  lose.arm();
  ASSERT_TRUE(listener_->stop().has_value());
  const auto loss_deadline = Clock::now() + 2s;
  while (lose.lost() == 0 && Clock::now() < loss_deadline) std::this_thread::sleep_for(2ms);
  ASSERT_GE(lose.lost(), 1u);
  // The tablet, unaware, sends; the stopping server answers with its close again.
  (void)out.write_all(testing::bytes("y"));
  const auto deadline = Clock::now() + 3s;
  while (!link->client.close_reason() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(link->client.close_reason(), ConnectionError::application_closed(0, "closing"));
}

}  // namespace
}  // namespace tessa_sync_quic::server
