// The meter object and its detached thread on real time: the budget's registration, the events it
// queues, its release, and two encoders one after the other.
#include <gtest/gtest.h>

#include <future>

#include "sorvik_net/tests/support/log_capture.h"
#include "sorvik_services_server/video/integrated_meter/integrated_meter.h"
#include "sorvik_services_server/video/integrated_meter/tests/support.h"

namespace sorvik_services_server::video::integrated_meter {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using sorvik_net::protocol::Channel;
using sorvik_net::test::LogCapture;
using sorvik_utils::channel::Receiver;
using sorvik_utils::channel::Sender;

// A session's datagram path and disconnect channel, and one encoder's queue, for one meter.
struct Session {
  Session() {
    std::tie(datagram_tx, datagram_rx) = sorvik_utils::channel::unbounded<SocketSendEvent>();
    std::tie(disconnect_tx, disconnect_rx) = sorvik_utils::channel::bounded<std::monostate>(0);
    std::tie(encoder_tx, encoder_rx) = sorvik_codec::encoder::encoder_inner::new_outbound_queue();
  }

  std::unique_ptr<IntegratedNetMeter> start_meter() {
    MeterOptions options;
    options.rate_controls = constant_rates(716'800);
    options.on_exit = [exited = exited](MeterExit exit) { exited->set_value(exit); };
    return std::make_unique<IntegratedNetMeter>(datagram_tx, quality, disconnect_rx, encoder_rx, tree,
                                                std::move(options));
  }
  // Waits for the thread's end; a safety limit, not a timing check.
  std::optional<MeterExit> exit() {
    if (exit_seen.wait_for(20s) != std::future_status::ready) return std::nullopt;
    return exit_seen.get();
  }
  std::vector<std::uint32_t> received_ids() {
    std::vector<std::uint32_t> ids;
    while (auto event = datagram_rx.try_recv()) {
      const auto& service = std::get<SocketSendEvent::Service>(event->value).message;
      EXPECT_EQ(service.message.header.channel, Channel::Video);
      ids.push_back(service.message_id);
    }
    return ids;
  }

  StateTree tree = temporary_tree();
  NetworkQualityLock quality = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi);
  Sender<SocketSendEvent> datagram_tx;
  Receiver<SocketSendEvent> datagram_rx;
  Sender<std::monostate> disconnect_tx;
  Receiver<std::monostate> disconnect_rx;
  sorvik_codec::encoder::encoder_inner::OutboundSender encoder_tx;
  sorvik_codec::encoder::encoder_inner::OutboundReceiver encoder_rx;
  // Shared with the thread, which may outlive a failed test.
  std::shared_ptr<std::promise<MeterExit>> exited = std::make_shared<std::promise<MeterExit>>();
  std::future<MeterExit> exit_seen = exited->get_future();
};

TEST(IntegratedNetMeter, ListsTheBudgetInEveryRecordItIsGiven) {
  LogCapture log;
  Session session;
  auto meter = session.start_meter();
  EXPECT_EQ(session.quality->read()->atomic_metered_throughput(Channel::Video), kInitialByteBudget);

  auto wired = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::Ethernet);
  meter->update_network_quality(wired);
  EXPECT_EQ(wired->read()->atomic_metered_throughput(Channel::Video), kInitialByteBudget)
      << "registered at once, before the thread switches";
  EXPECT_EQ(wired->read()->atomic_metered_throughput_map.at(Channel::Video), meter->byte_budget());

  // The thread switches when it is about to send its next message.
  ASSERT_TRUE(session.encoder_tx.send(tile_item(100, 1)));
  ASSERT_TRUE(log.wait_for(kMeterTarget, "NetMeter updated session sender and created new rate control [WiFi] -> [Ethernet]"));
  session.encoder_tx = {};
  EXPECT_EQ(session.exit(), MeterExit::EncoderQueueClosed);
  EXPECT_EQ(session.received_ids(), std::vector<std::uint32_t>{tile_id(1)});
  EXPECT_EQ(log.count_starting(kMeterTarget, "INFO NetMeter::update_session_info via pending event."), 1u);
}

TEST(IntegratedNetMeter, ReleaseStopsTheThreadAtItsNextSendAndDropsThatItem) {
  LogCapture log;
  Session session;
  auto meter = session.start_meter();
  const void* address = meter.get();
  meter.reset();
  const auto lines = log.lines(kMeterTarget);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], fmt::format("DEBUG meter drop(): {}. Stopping meter.", address));
  EXPECT_EQ(lines[1], "INFO NetMeter informing meter thread to stop via pending event.");

  // While it waits for an item the thread cannot see the Stop; the next item ends it.
  EXPECT_EQ(session.exit_seen.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(session.encoder_tx.send(tile_item(100, 2)));
  EXPECT_EQ(session.exit(), MeterExit::Stopped);
  EXPECT_TRUE(session.received_ids().empty());
}

// A meter left waiting by a stopped service ends with its own encoder and never takes an item of
// the next one; the next meter gets every item of its encoder.
TEST(IntegratedNetMeter, EachMeterTakesOnlyItsOwnEncodersItems) {
  Session first;
  auto first_meter = first.start_meter();
  first_meter.reset();  // the first service stopped; its encoder is still alive

  Session second;
  auto second_meter = second.start_meter();
  constexpr std::uint16_t kItems = 400;  // more than the queue holds, so the meter drains as it goes
  for (std::uint16_t i = 0; i < kItems; ++i) ASSERT_TRUE(second.encoder_tx.send(tile_item(100, i)));

  first.encoder_tx = {};  // the first encoder goes
  EXPECT_EQ(first.exit(), MeterExit::EncoderQueueClosed);
  EXPECT_TRUE(first.received_ids().empty());

  second.encoder_tx = {};
  EXPECT_EQ(second.exit(), MeterExit::EncoderQueueClosed);
  std::vector<std::uint32_t> expected;
  for (std::uint16_t i = 0; i < kItems; ++i) expected.push_back(tile_id(i));
  EXPECT_EQ(second.received_ids(), expected);
}

}  // namespace
}  // namespace sorvik_services_server::video::integrated_meter
