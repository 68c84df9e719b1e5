/*
 * Runs a Mac service and a tablet service against each other over a loopback pair and checks what
 * was sent, what observers heard and what was logged. Messages cross when a test pumps the pair,
 * and delivery notices wait until the manual main queue is drained, so a test decides when either
 * happens. SetUp connects the two and clears what connecting sent. The last test builds its own
 * service, since it needs one given no timekeeper and connected from another thread.
 */
#include "app/libs/Event/qx_event_service.h"

#include <gtest/gtest.h>

#include "app/libs/Event/tests/log_lines.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "app/libs/Event/tests/loopback_channel_pair.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/foundation/tests/temp_folder.h"
#include "platform/foundation/user_defaults.h"
#include "sorvik_utils/log.h"

namespace app::event {
namespace {

using app::event_rendering::QXEventUInt16;
using app::event_rendering::QXEventUInt32;
using framework::networking::connectivity::QXService;
using framework::networking::data::QXReadData;
using framework::networking::data::QXWriteData;
using testing::LoopbackChannelPair;
using testing::LoopbackMessage;

using Lines = testing::LogLines;

// Writes notices down as text, so one comparison checks kind, record number and order together.
struct Recorder final : QXEventServiceObserver {
  std::vector<std::string> notices;
  bool eventServiceWillSendEvent(QXEventService&, const std::uint8_t* r) override {
    notices.push_back("will " + std::to_string(QXEventUInt32(r, 0)));
    return true;
  }
  bool eventServiceDidDeliverEvent(QXEventService&, const std::uint8_t* r) override {
    notices.push_back("delivered " + std::to_string(QXEventUInt32(r, 0)) + " key " + std::to_string(QXEventUInt16(r, 12)));
    return true;
  }
  void eventServiceDidUpdateConfig(const QXEventChannelConfig& c) override {
    notices.push_back(std::string("config ") + (c.relativeMouse ? "relative" : "absolute"));
  }
};

// The Mac's service on side 0 and a tablet-side service on side 1 of one loopback pair.
class EventServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = std::make_shared<platform::dispatch::ManualMainQueue>();
    auto timekeeper = framework::foundation::QXConnectivityTimekeeper::create(
        queue_, std::make_shared<platform::foundation::InMemoryUserDefaults>(), log_.sink());
    QXEventServiceEnvironment environment{queue_, timekeeper, log_.sink()};
    // The services are made before the pair connects, so that they are there to hear of it.
    mac_ = QXService::serverServiceWithChannel<QXEventService>(pair_.channel(0), environment);
    tablet_ = QXService::clientServiceWithChannel<QXEventService>(pair_.channel(1), environment);
    pair_.connect();
    pair_.pump();
    pair_.clearSent();
  }

  std::vector<LoopbackMessage> sentBy(int side) {
    std::vector<LoopbackMessage> out;
    for (auto& m : pair_.sent())
      if (m.from == side) out.push_back(m);
    return out;
  }
  // What the tablet answers: the acknowledgement of everything its stream holds.
  void ackFromTablet(std::uint32_t ack) {
    // An acknowledgement is the next number wanted: 2 releases records 0 and 1. It is handed
    // straight to the Mac's service, so it needs no pump and leaves no entry in the sent list.
    auto data = QXWriteData::writeDataWithLength(4);
    QXEventSetSequenceNumber(data->bytes(), ack);
    mac_->dgramDidReceiveMessages({QXReadData::readDataWithWriteData(*data)}, kQXEventAckDgramType);
  }
  void configFromTablet(const std::string& text) {
    // The text goes out as it stands, so a test chooses version and syntax itself. One pump
    // carries the request and the Mac's answer, since a reply queued during delivery is taken in
    // the same loop.
    tablet_->streamSendMessage(*QXWriteData::writeDataWithBytes(text.data(), text.size()), kQXEventConfigRequestType,
                               nullptr);
    pair_.pump();
  }

  // Members are destroyed in reverse order: the services go before the pair that carries their
  // sends, and the log they write to goes last.
  Lines log_;
  LoopbackChannelPair pair_;
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_;
  std::shared_ptr<QXEventService> mac_;
  std::shared_ptr<QXEventService> tablet_;
};

TEST_F(EventServiceTest, SendsNumberBatchesAndAcknowledgementsNotifyDeliveryOnTheMainQueue) {
  auto recorder = std::make_shared<Recorder>();
  const std::uint8_t types[] = {45, 46};
  mac_->addObserver(std::weak_ptr<QXEventConfigObserver>(recorder), types, 2);

  QXEventStruct crash{};
  crash[4] = 46;
  ASSERT_TRUE(mac_->sendEvent(crash.data()));
  auto sent = sentBy(0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].dgram);
  EXPECT_EQ(sent[0].type, kQXEventEventsDgramType);
  // 4 bytes for the first number, 40 for the record and 40 for the end marker.
  EXPECT_EQ(sent[0].payload.size(), 84u);
  EXPECT_EQ(sent[0].id, 1u);

  // Key code 0 (A) of a key combination goes back to the tablet's numbering (usage 4).
  QXEventStruct combo{};
  combo[4] = 45;
  ASSERT_TRUE(mac_->sendEvent(combo.data()));
  ASSERT_TRUE(mac_->sendEvent(crash.data()));
  sent = sentBy(0);
  ASSERT_EQ(sent.size(), 3u);
  // Nothing was pumped, so the tablet has acknowledged nothing and the third payload still carries
  // records 0, 1 and 2 with the end marker: 164 bytes.
  EXPECT_EQ(sent[2].payload.size(), 4u + 4 * 40);
  EXPECT_EQ(sent[2].id, 3u);

  ackFromTablet(2);
  // Send notices arrive during sendEvent, while delivery notices are posted to the queue. Record 2
  // is past the acknowledgement and gets no delivery notice below.
  EXPECT_EQ(recorder->notices, (std::vector<std::string>{"will 0", "will 1", "will 2"}));
  queue_->drain();
  EXPECT_EQ(recorder->notices, (std::vector<std::string>{"will 0", "will 1", "will 2", "delivered 0 key 0",
                                                         "delivered 1 key 4"}));
}

TEST_F(EventServiceTest, LossOfTheNewestPayloadResendsItAtMost251Times) {
  QXEventStruct r{};
  r[4] = 46;
  // Two sends make identifier 2 the newest payload. It carries the first record as well, since
  // nothing was acknowledged, so losing payload 1 calls for no resend.
  mac_->sendEvent(r.data());
  mac_->sendEvent(r.data());
  pair_.clearSent();

  struct Case {
    std::uint8_t type;
    std::vector<std::uint32_t> ids;
    std::size_t resends;
  } cases[] = {
      {kQXEventEventsDgramType, {1}, 0},     // an older payload
      {kQXEventEventsDgramType, {1, 2}, 1},  // the newest, last in the report
      {kQXEventEventsDgramType, {2, 1}, 0},  // only the last identifier counts
      {kQXEventAckDgramType, {2}, 0},        // not the destination's acknowledgement
      {7, {2}, 0},
      {kQXEventEventsDgramType, {}, 0},
  };
  for (const auto& c : cases) {
    pair_.clearSent();
    mac_->dgramDidLoseMessagesWithID(c.ids.data(), c.ids.size(), c.type);
    EXPECT_EQ(sentBy(0).size(), c.resends) << int(c.type) << " " << c.ids.size();
  }
  EXPECT_EQ(log_.countStarting("Assertion failure: count > 0"), 1u);

  pair_.clearSent();
  const std::uint32_t newest = 2;
  // A resend keeps identifier 2, so the reports go on naming the newest payload; the last 50 of
  // the 300 send nothing.
  for (int i = 0; i < 300; ++i) mac_->dgramDidLoseMessagesWithID(&newest, 1, kQXEventEventsDgramType);
  EXPECT_EQ(sentBy(0).size(), 250u);  // one resend was made by the table above
  EXPECT_GT(log_.count("I've tried to resend already enough times, will stop now."), 0u);

  // A fresh send starts the count again.
  mac_->sendEvent(r.data());
  pair_.clearSent();
  // The fresh send has identifier 3, so the 251 resends took no identifiers of their own.
  const std::uint32_t third = 3;
  mac_->dgramDidLoseMessagesWithID(&third, 1, kQXEventEventsDgramType);
  EXPECT_EQ(sentBy(0).size(), 1u);
}

TEST_F(EventServiceTest, ConfigurationRequestsByVersion) {
  // A missing version and text that does not parse both read as version 0, which gets no answer;
  // version 2 is answered as version 1.
  struct Case {
    const char* request;
    bool answered;
    bool relative;
    const char* line;
  } cases[] = {
      {R"({"version":0,"relative_mouse":true})", false, false, "Received unsupported config version: 0"},
      {R"({"relative_mouse":true})", false, false, "Received unsupported config version: 0"},
      {"not json", false, false, "Received unsupported config version: 0"},
      {R"({"version":1,"relative_mouse":true})", true, true, "Peer requested relative mouse: 1"},
      {R"({"version":2,"relative_mouse":false})", true, false,
       "Received unsupported config version: 2, using version 1"},
  };
  for (const auto& c : cases) {
    auto engineSide = std::make_shared<Recorder>();
    auto tabletSide = std::make_shared<Recorder>();
    mac_->addObserverForIncomingConfigUpdates(engineSide);
    tablet_->addObserver(std::weak_ptr<QXEventConfigObserver>(tabletSide), 44);
    pair_.clearSent();
    // The version 1 case leaves relative mouse on, so the case after it has something to switch
    // off.
    configFromTablet(c.request);
    const auto answers = sentBy(0);
    ASSERT_EQ(answers.size(), c.answered ? 1u : 0u) << c.request;
    EXPECT_GT(log_.count(c.line), 0u) << c.request;
    if (c.answered) {
      EXPECT_EQ(answers[0].type, kQXEventConfigAckType);
      const std::string relative = c.relative ? "true" : "false";
      EXPECT_EQ(std::string(answers[0].payload.begin(), answers[0].payload.end()),
                R"({"relative_mouse":)" + relative + R"(,"version":1})");
      EXPECT_EQ(mac_->config().relativeMouse, c.relative);
      EXPECT_EQ(engineSide->notices, std::vector<std::string>{std::string("config ") + (c.relative ? "relative" : "absolute")});
      // The tablet takes the setting from the Mac's answer, delivered in the same pump. The main
      // queue is not drained here, so config notices do not wait for it.
      EXPECT_EQ(tabletSide->notices, engineSide->notices);
    } else {
      EXPECT_TRUE(engineSide->notices.empty()) << c.request;
    }
    // The services outlive the loop, so the observers are taken off again, the tablet's under the
    // type it was added with.
    mac_->removeObserverForIncomingConfigUpdates(engineSide.get());
    tablet_->removeObserver(tabletSide.get(), 44);
  }
}

TEST_F(EventServiceTest, AskingForRelativeMouseOnConnectAndResetOnDisconnect) {
  pair_.disconnect();
  // SetUp connected the pair without this wish, so it is set while disconnected and the new
  // connection must do the asking.
  tablet_->setWantsRelativeMouse(true);
  pair_.connect();
  pair_.pump();
  EXPECT_EQ(log_.count("*** Relative mouse is requested, asking peer"), 1u);
  EXPECT_TRUE(mac_->config().relativeMouse);
  EXPECT_TRUE(tablet_->config().relativeMouse);
  pair_.disconnect();
  // The setting lasts as long as the connection, so relative mouse has to be asked for again on
  // the next one.
  EXPECT_FALSE(mac_->config().relativeMouse);
  EXPECT_EQ(mac_->srcStream(), nullptr);
}

TEST_F(EventServiceTest, RefusedAndUnexpectedTrafficIsLoggedAndDropped) {
  // The rate limit clock is not part of the fixture, so it is moved on an hour to keep lines
  // logged earlier in the process from holding back those below.
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::hours(1));
  QXEventStruct r{};
  mac_->dgramDidReceiveMessages({QXReadData::readDataWithBytes(r.data(), r.size())}, kQXEventEventsDgramType);
  mac_->dgramDidReceiveMessages({QXReadData::readDataWithBytes(r.data(), r.size())}, 9);
  EXPECT_EQ(log_.count("Unexpected dgram message delivered to QXEventService"), 1u);
  EXPECT_EQ(log_.count("Unknown type: 9"), 1u);
  mac_->streamDidReceiveMessage(QXReadData::readDataWithBytes(r.data(), r.size()), 3);
  EXPECT_EQ(log_.count("*** Received unexpected stream message type to event service: 3"), 1u);
  // A peer repeating it writes a line now and then, with the count of those it replaced.
  for (int i = 0; i < 200; ++i) mac_->streamDidReceiveMessage(QXReadData::readDataWithBytes(r.data(), r.size()), 3);
  // None of the 200 repeats was written. Eleven seconds on, the next message is, and it carries
  // their count although its type is 7 and not 3: the limit does not look at the type.
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));
  mac_->streamDidReceiveMessage(QXReadData::readDataWithBytes(r.data(), r.size()), 7);
  EXPECT_EQ(log_.count("*** Received unexpected stream message type to event service: 3"), 1u);
  EXPECT_EQ(log_.count("*** Received unexpected stream message type to event service: 7 (200 more like this dropped)"), 1u);

  pair_.refuseSends(0, true);
  EXPECT_FALSE(mac_->sendEvent(r.data()));
  EXPECT_EQ(log_.countStarting("send failed err:"), 1u);
  pair_.refuseSends(0, false);

  pair_.disconnect();
  EXPECT_FALSE(mac_->sendEvent(r.data()));
  EXPECT_EQ(log_.count("Cannot send events, channel is disconnected"), 1u);
  ackFromTablet(1);  // no stream: ignored
}

// As in the program: no timekeeper given, so a tablet's connection, on its own thread, is the shared
// timekeeper's first use; its timer belongs to the main queue all the same.
TEST(EventServiceSharedTimekeeper, AConnectionOffTheMainThreadStartsTheTicksOnTheMainQueue) {
  using namespace std::chrono_literals;
  platform::foundation::testing::TempConfigHome home;  // the standard defaults the ticks write
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  platform::dispatch::install_main_queue(queue);
  LoopbackChannelPair pair;
  Lines log;
  auto mac = QXService::serverServiceWithChannel<QXEventService>(pair.channel(0),
                                                                 QXEventServiceEnvironment{queue, nullptr, log.sink()});
  // The shared timekeeper writes to the engine's log, which the library's own copy of the logger
  // sends to standard error.
  ::testing::internal::CaptureStderr();
  // The capture has to be in place before this call, which is the shared timekeeper's first use.
  // Joining the thread means that whatever the connection posted is in the queue when it is
  // drained.
  std::thread([&] { mac->didConnect(); }).join();
  queue->drain();
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written.find("expected on mainThread"), std::string::npos) << written;
  const auto keeper = framework::foundation::QXConnectivityTimekeeper::sharedTimekeeper();
  // The total may start above zero, so it is compared with this reading, while the session counts
  // are checked from 0. One minute of queue time adds 1.
  const double before = keeper->totalConnectedTime();
  queue->advance(60s);
  EXPECT_EQ(keeper->totalConnectedTime(), before + 1);
  EXPECT_EQ(keeper->sessionConnectedTime(), 1);
  std::thread([&] { mac->didDisconnect(); }).join();
  queue->advance(60s);
  EXPECT_EQ(keeper->sessionIdleTime(), 1);
  // The installed main queue is process state, so it is taken out again for the tests that follow.
  platform::dispatch::install_main_queue(nullptr);
}

}  // namespace
}  // namespace app::event
