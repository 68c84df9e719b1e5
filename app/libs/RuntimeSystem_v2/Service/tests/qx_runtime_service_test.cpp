/*
 * Exercises the service against a fake engine that records outgoing messages, with a queue the
 * test advances by hand so that delayed steps run at a known moment. Peer messages are handed
 * straight to the receive methods as parsed JSON. A test makes its services, connects the channel,
 * calls didConnect, delivers the peer's initial values, and then checks what one or two intervals
 * of queue time produce. Expected payloads are compared as exact text, so key order and explicit
 * nulls are part of what is checked.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/libs/RuntimeSystem_v2/Foundation/System/tests/system_fixture.h"
#include "app/libs/RuntimeSystem_v2/Foundation/System/qx_plist_json.h"
#include "app/libs/RuntimeSystem_v2/Service/qx_runtime_service.h"
#include "app/libs/RuntimeSystem_v2/Service/qx_runtime_system_sync.h"
#include "connectivity_fakes.h"
#include "framework/Foundation/qx_json_serialization.h"
#include "framework/Networking/Connectivity/qx_channel.h"
#include "sorvik_utils/log.h"

namespace app::runtime_system::testing {
namespace {

using connectivity_fakes::FakeEngine;
using framework::networking::connectivity::QXChannel;
using framework::networking::connectivity::QXChannelDriver;
using framework::networking::data::QXReadData;
namespace json = sorvik_utils::json;

// The wait after which a scheduled synchronisation has run; tests advance by twice this where they
// expect silence, so a late message would still show.
constexpr auto kInterval = std::chrono::nanoseconds(33'333'333);

// The result is dereferenced unchecked, so the text must be valid JSON.
json::Value parse(const std::string& text) { return *framework::foundation::JSONObjectWithText(text); }

class QXRuntimeServiceTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // The queue belongs to the class, not to one service, so it is set before a test makes any
    // service and has to be undone in TearDown.
    QXRuntimeService::setSyncQueue(queue_);
    channel_ = QXChannel::channelWithNumber(7, "Runtime", std::make_shared<QXChannelDriver>(), engine_.functions());
  }
  // After the services are made: one made on a connected channel is told so on another thread.
  void connect() {
    channel_->setupWithSenders(engine_.make<sorvik_session_stream_sender_t>("stream"),
                               engine_.make<sorvik_session_dgram_sender_t>("dgram"),
                               engine_.make<sorvik_network_quality_lock_t>("quality"));
  }
  void TearDown() override {
    RuntimeTest::TearDown();
    // Null hands the class back to the main queue, so later tests do not run on this fixture's
    // queue.
    QXRuntimeService::setSyncQueue(nullptr);
  }
  // The messages sent so far, as type and JSON text.
  std::vector<std::pair<int, std::string>> sent() const {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& message : engine_.sent()) out.emplace_back(message.type, message.payload);
    return out;
  }
  // A connected server service whose peer's initial values have arrived.
  std::shared_ptr<QXRuntimeService> started(const std::shared_ptr<SampleSystem>& system) {
    auto service = QXRuntimeService::serverServiceWithChannel(channel_, system);
    connect();
    service->didConnect();
    // Until these values arrive local changes are held back, so a service without this step would
    // send no differences.
    service->receiveInitPlist(parse(R"({"RuntimeServiceVersion":1,"sample":{"theirs":5}})"));
    queue_->advance(kInterval);
    // Forgets the messages of the start-up, leaving a test to see just what it causes itself.
    engine_.sent_.clear();
    return service;
  }

  FakeEngine engine_;
  std::shared_ptr<QXChannel> channel_;
};

TEST_F(QXRuntimeServiceTest, OnConnectASideSendsWhatItOwnsAndASideOwningNothingSendsNothing) {
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  auto server = QXRuntimeService::serverServiceWithChannel(channel_, system);
  auto inner = QXRuntimeSystem::make<InnerSystem>("inner");
  auto owningNothing = QXRuntimeService::serverServiceWithChannel(channel_, inner);
  auto client = QXRuntimeService::clientServiceWithChannel(channel_, inner);
  // A missing system and a role of 0 are both logged, yet a service is still returned; its calls
  // further down must send nothing.
  auto withoutSystem = QXRuntimeService::serviceWithChannel(channel_, nullptr, 0);
  EXPECT_TRUE(loggedContaining("system is nil"));
  EXPECT_TRUE(loggedContaining("wrong role"));
  EXPECT_EQ(server->truth(), QXRuntimePropertyTruthServer);
  EXPECT_EQ(client->truth(), QXRuntimePropertyTruthClient);
  connect();
  server->didConnect();
  // The client's "theirs" and "inner" are left out, while the unset "note" and "tags" are present
  // as null.
  const std::vector<std::pair<int, std::string>> init{
      {1, R"({"RuntimeServiceVersion":1,"sample":{"note":null,"owned":1,"scratch":0,"tags":null}})"}};
  EXPECT_EQ(sent(), init);
  // The recorded state is the unfiltered form, wider than the message: it also holds the client's
  // values, so that later changes to those can be compared too.
  EXPECT_EQ(server->remoteSystemState(), *networkPlistRepresentationForPropertyTruth(*system, 0));

  owningNothing->didConnect();
  EXPECT_EQ(sent(), init);
  withoutSystem->didConnect();
  withoutSystem->receiveInitPlist(parse(R"({"sample":{}})"));
  EXPECT_EQ(sent(), init);
}

TEST_F(QXRuntimeServiceTest, ChangesBeforeThePeersValuesWaitAndABurstGivesOneDifferenceAndOneVerification) {
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  auto service = QXRuntimeService::serverServiceWithChannel(channel_, system);
  connect();
  service->didConnect();
  engine_.sent_.clear();
  // This 3 is not sent even after two intervals, since the peer's values have not arrived.
  system->owned->setValue(3);
  queue_->advance(kInterval * 2);
  EXPECT_TRUE(sent().empty());

  service->receiveInitPlist(parse(R"({"RuntimeServiceVersion":1,"sample":{"theirs":5,"inner":{"a":4}}})"));
  EXPECT_EQ(system->theirs->value(), 5);
  EXPECT_EQ(system->inner->a->value(), 4);
  EXPECT_TRUE(service->didReceiveInit());
  // Sets 10 to 19 within one interval; the difference is taken when the interval ends, so 19 is
  // the one value that travels.
  for (int i = 0; i < 10; ++i) system->owned->setValue(10 + i);
  queue_->advance(kInterval);
  // The peer's 5 and 4 were recorded on arrival and so are missing from the difference. The
  // verification carries the whole recorded state after the difference, with neither the version
  // nor the system's identifier around it.
  const std::vector<std::pair<int, std::string>> expected{
      {2, R"({"RuntimeServiceVersion":1,"sample":{"owned":19}})"},
      {3, R"({"inner":{"a":4},"note":null,"owned":19,"scratch":0,"tags":null,"theirs":5})"}};
  EXPECT_EQ(sent(), expected);
  EXPECT_TRUE(logged("Sync successful"));
}

// Applying the peer's values changes the local system, but they are recorded as the peer's as
// well, so the comparison that follows finds nothing to send.
TEST_F(QXRuntimeServiceTest, AnAppliedDifferenceSendsNothingBack) {
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  auto service = started(system);
  service->receiveSyncronizePlist(parse(R"({"RuntimeServiceVersion":1,"sample":{"theirs":9,"note":"peer"}})"));
  queue_->advance(kInterval * 2);
  EXPECT_EQ(system->theirs->value(), 9);
  EXPECT_EQ(system->note->value(), QXPlist("peer"));
  EXPECT_EQ(service->remoteSystemState().at("theirs"), 9);
  EXPECT_TRUE(sent().empty());
}

TEST_F(QXRuntimeServiceTest, AFailedDifferenceIsResentWhenAVerificationDisagrees) {
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  auto service = started(system);
  // With the send failing, the recorded state keeps the old "owned", which is why 42 still counts
  // as a difference later.
  engine_.sendCode = 1;
  system->owned->setValue(42);
  queue_->advance(kInterval);
  EXPECT_TRUE(loggedContaining("Sync failed: "));
  engine_.sendCode = 0;
  engine_.sent_.clear();

  // A verification equal to the recorded state starts no synchronisation, even though "owned" is
  // already 42 locally.
  const auto agreeing = *jsonFromPlist(service->remoteSystemState());
  service->receiveVerifyPlist(agreeing);
  queue_->advance(kInterval);
  EXPECT_TRUE(sent().empty());

  // The disagreement schedules a new comparison against the state recorded here, not against the
  // one received: the resent difference holds "owned", not "inner".
  service->receiveVerifyPlist(parse(R"({"inner":{"a":1}})"));
  EXPECT_TRUE(loggedContaining("peer states are not in sync, diff: "));
  queue_->advance(kInterval);
  // Fatal on a mismatch, because the next check indexes the first message.
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0], (std::pair<int, std::string>{2, R"({"RuntimeServiceVersion":1,"sample":{"owned":42}})"}));
}

TEST_F(QXRuntimeServiceTest, IncomingMessagesOnThisSideOnlyLog) {
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  auto service = QXRuntimeService::serverServiceWithChannel(channel_, system);
  ASSERT_TRUE(service->streamSingleMessageReceiver());
  connect();
  service->didConnect();
  engine_.sent_.clear();
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
  // Were this applied, "owned" would go from 1 to 7, which the check at the end would catch.
  const std::string diff = R"({"RuntimeServiceVersion":1,"sample":{"owned":7}})";
  for (std::uint8_t type : {1, 2, 3}) {
    // The log is rate limited, so the clock moves 11 seconds before each message to let all three
    // lines through.
    sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));
    service->streamDidReceiveMessage(QXReadData::readDataWithBytes(diff.data(), diff.size()), type);
  }
  queue_->advance(kInterval * 2);
  std::vector<std::string> lines;
  // Keeps just the service's own lines, as the capture may hold others.
  for (const auto& record : capture.records()) {
    if (record.message.starts_with("Server: QXRunTime")) lines.push_back(record.message);
  }
  const std::vector<std::string> expected{"Server: QXRunTime ignoring stream recv msg: type 1",
                                          "Server: QXRunTime ignoring stream recv msg: type 2",
                                          "Server: QXRunTime ignoring stream recv msg: type 3"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(system->owned->value(), 1);
  EXPECT_FALSE(service->didReceiveInit());
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace app::runtime_system::testing
