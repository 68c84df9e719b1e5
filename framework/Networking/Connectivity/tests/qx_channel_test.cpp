/*
 * Exercises channels and the services on top of them against a fake engine that records sends and
 * released handles and answers with result codes the test sets. A channel is created from a
 * number, a name and a driver, and can send only after a set-up call has given it its stream,
 * datagram and quality handles. Incoming batches go the other way, from the channel's run-time
 * callbacks to the service that is its delegate, which takes them one by one, as a batch, or just
 * logs them. The log is captured too, since several failures show only there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "connectivity_fakes.h"
#include "framework/Networking/Connectivity/qx_channel.h"
#include "framework/Networking/Connectivity/qx_service.h"
#include "framework/Networking/Connectivity/qx_socket_run_time.h"
#include "sorvik_utils/log.h"

namespace qx_channel_test {

using namespace framework::networking::connectivity;
using framework::networking::data::QXReadData;
using framework::networking::data::QXWriteData;
using connectivity_fakes::FakeEngine;
using connectivity_fakes::LogCapture;
using connectivity_fakes::Sent;
using platform::foundation::NamedException;
using platform::foundation::QXError;

// The default number and the name together give the "Echo-9" and "Echo [9]" that the expected log
// lines contain.
std::shared_ptr<QXChannel> make_channel(const FakeEngine& engine, std::uint8_t number = 9) {
  return QXChannel::channelWithNumber(number, "Echo", std::make_shared<QXChannelDriver>(), engine.functions());
}

// The suffix becomes part of the handle names, so the engine's release list tells which set-up a
// handle came from: "stream1" from the first, "stream2" from the second.
void connect(FakeEngine& engine, QXChannel& channel, const std::string& suffix = "") {
  channel.setupWithSenders(engine.make<sorvik_session_stream_sender_t>("stream" + suffix),
                           engine.make<sorvik_session_dgram_sender_t>("dgram" + suffix),
                           engine.make<sorvik_network_quality_lock_t>("quality" + suffix));
}

TEST(QXChannel, CreationRefusesReservedAndInvalidNumbersAndAMissingDriver) {
  FakeEngine engine;
  LogCapture log;
  // Numbers 1 to 10 are usable: 0 and 11 lie just outside, and 10 is created further down. The
  // third row has a valid number, so only the missing driver can refuse it.
  struct Case {
    std::uint8_t number;
    bool driver;
    const char* line;
  } cases[] = {{0, true, "channel zero is reserved"}, {11, true, "channel 11 is not valid"}, {1, false, "driver is nil"}};
  for (const auto& c : cases) {
    auto driver = c.driver ? std::make_shared<QXChannelDriver>() : nullptr;
    EXPECT_EQ(QXChannel::channelWithNumber(c.number, "x", driver, engine.functions()), nullptr) << c.line;
    EXPECT_EQ(log.count(c.line), 1u) << c.line;
  }
  auto channel = make_channel(engine, 10);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->number(), 10);
  EXPECT_FALSE(channel->isConnected());
  EXPECT_EQ(channel->networkQuality(), QXNetworkQuality{});
  EXPECT_EQ(channel->description(), fmt::format("<QXChannel:{} Echo>", static_cast<const void*>(channel.get())));
}

TEST(QXChannel, SendsBeforeTheFirstConnectionLogAndLeaveTheErrorAlone) {
  FakeEngine engine;
  LogCapture log;
  auto channel = make_channel(engine);
  auto message = QXWriteData::writeDataWithBytes("hi", 2);
  // Filled beforehand with values that no send produces, so an unchanged error proves that the
  // early return did not write to it.
  QXError error{"untouched", 1, ""};
  EXPECT_FALSE(channel->streamSendMessage(*message, 3, &error));
  EXPECT_FALSE(channel->dgramSendMessage(*message, 4, 0, &error));
  EXPECT_EQ(error, (QXError{"untouched", 1, ""}));
  EXPECT_EQ(log.count("/Attempting to send stream message type `3` before stream sender exists for channel: `Echo-9`"), 1u);
  EXPECT_EQ(log.count("/Attempting to send dgram message type `4` before dgram sender exists for channel: `Echo-9`"), 1u);
  EXPECT_TRUE(engine.sent().empty());
}

// Each row makes one send on a connected channel. A refused send has still reached the engine, so
// one sent record is expected in every row. A stream failure also writes an error line, while a
// datagram failure is told by the return value and the error alone.
TEST(QXChannel, SendResults) {
  struct Case {
    const char* name;
    bool dgram;
    std::int32_t code;
    bool withError;
    bool sent;
    const char* line;  // "" for none
  } cases[] = {
      {"stream ok", false, 0, true, true, ""},
      {"stream failure", false, -5, true, false, "Error sending stream message: -5"},
      {"stream failure, null error", false, -1000, false, false, "Error sending stream message: -1000"},
      {"dgram ok", true, 0, true, true, ""},
      {"dgram failure", true, -1000, true, false, ""},
      {"dgram failure, null error", true, -5, false, false, ""},
  };
  for (const auto& c : cases) {
    FakeEngine engine;
    LogCapture log;
    auto channel = make_channel(engine);
    connect(engine, *channel);
    engine.sendCode = c.code;
    engine.sendMessage = c.code == 0 ? std::nullopt : std::optional<std::string>("refused");
    auto message = QXWriteData::writeDataWithBytes("payload", 7);
    QXError error{"untouched", 0, ""};
    const bool sent = c.dgram ? channel->dgramSendMessage(*message, 4, 12, c.withError ? &error : nullptr)
                              : channel->streamSendMessage(*message, 3, c.withError ? &error : nullptr);
    EXPECT_EQ(sent, c.sent) << c.name;
    // The error is written only when the send fails and the caller passed one. Code -5 on the
    // stream gives {"QXChannel", -5, "Error sending message"}; the engine's own text "refused"
    // does not appear in it.
    const QXError expected = c.sent || !c.withError ? QXError{"untouched", 0, ""}
                                                     : QXError{"QXChannel", c.code, "Error sending message"};
    EXPECT_EQ(error, expected) << c.name;
    EXPECT_EQ(engine.sent(), (std::vector<Sent>{{c.dgram ? "dgram" : "stream", c.dgram, 9, std::uint8_t(c.dgram ? 4 : 3),
                                                 c.dgram ? 12u : 0u, "payload"}}))
        << c.name;
    const auto lines = log.lines();
    // Only lines of level Error are counted, because connecting the channel writes a network
    // quality line of its own.
    const auto errors = std::count_if(lines.begin(), lines.end(),
                                      [](const auto& l) { return l.level == connectivity_fakes::QXLogLevel::Error; });
    EXPECT_EQ(errors, *c.line ? 1 : 0) << c.name;
    if (*c.line) {
      EXPECT_EQ(log.count(c.line), 1u) << c.name;
    }
  }
}

TEST(QXChannel, APanicOfTheEngineIsRaised) {
  FakeEngine engine;
  auto channel = make_channel(engine);
  connect(engine, *channel);
  // Unlike the negative codes, which make a send return false, 3008 is raised as an exception even
  // though the caller passes no error.
  engine.sendCode = 3008;
  engine.sendMessage = "boom";
  auto message = QXWriteData::writeDataWithBytes("x", 1);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* reason;
  } cases[] = {
      {"stream", [&] { channel->streamSendMessage(*message, 1, nullptr); }, "Sorvik Core has panicked: boom"},
      {"dgram", [&] { channel->dgramSendMessage(*message, 1, 5, nullptr); }, "Sorvik Core has thrown a panic: boom"},
      {"quality",
       [&] {
         // Quality reads have a result code of their own, so it is set only here, after both send
         // cases have run. The raised reason then carries the quality failure's text and not
         // "boom".
         engine.qualityCode = 3008;
         channel->networkQuality();
       },
       "Sorvik Core has thrown a panic: quality failure"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // ADD_FAILURE does not leave the function, so the remaining cases still run.
      ADD_FAILURE() << c.name << " did not raise";
    } catch (const NamedException& e) {
      EXPECT_EQ(e.name(), "SorvikCorePanic") << c.name;
      EXPECT_EQ(e.reason(), c.reason) << c.name;
    }
  }
}

// An identifier of 0 makes the channel take both values from the buffer: {0, 3} goes out as 77
// with type 6, and the type argument 3 is ignored. With identifier 5 both arguments are used and
// the buffer's values are ignored.
TEST(QXChannel, DatagramIdentifierZeroTakesTheBuffersIdentifierAndType) {
  struct Case {
    std::uint32_t id;
    std::uint8_t typeArgument;
    std::uint32_t sentId;
    std::uint8_t sentType;
  } cases[] = {{0, 3, 77, 6}, {5, 3, 5, 3}};
  for (const auto& c : cases) {
    FakeEngine engine;
    auto channel = make_channel(engine);
    connect(engine, *channel);
    auto message = QXWriteData::writeDataWithBytes("d", 1);
    message->_ID = 77;
    message->_messageInfo.type = 6;
    EXPECT_TRUE(channel->dgramSendMessage(*message, c.typeArgument, c.id, nullptr));
    // Asserted, not just expected, because the next lines index the first element.
    ASSERT_EQ(engine.sent().size(), 1u);
    EXPECT_EQ(engine.sent()[0].id, c.sentId);
    EXPECT_EQ(engine.sent()[0].type, c.sentType);
  }
}

TEST(QXChannel, SetUpReplacesAndReleasesTheHandles) {
  FakeEngine engine;
  LogCapture log;
  {
    auto channel = make_channel(engine);
    connect(engine, *channel, "1");
    EXPECT_TRUE(channel->isConnected());
    EXPECT_EQ(log.count("server: nq: updated on channel Echo [9]"), 1u);
    EXPECT_TRUE(engine.released().empty());
    connect(engine, *channel, "2");
    // The second set-up releases the three handles it replaces, in the order stream, datagram,
    // quality.
    EXPECT_EQ(engine.released(), (std::vector<std::string>{"stream1", "dgram1", "quality1"}));
    channel->updateNetworkQuality(nullptr);
    EXPECT_EQ(engine.released().back(), "quality2");
  }
  // The inner scope has ended the channel while the engine still lives. The second quality lock
  // was given back earlier by the null update, so only the two senders are added here.
  EXPECT_EQ(engine.released(), (std::vector<std::string>{"stream1", "dgram1", "quality1", "quality2", "stream2", "dgram2"}));
}

TEST(QXChannel, NetworkQualityThroughTheLock) {
  FakeEngine engine;
  auto channel = make_channel(engine);
  connect(engine, *channel);
  EXPECT_EQ(channel->networkQuality(), QXNetworkQuality{});  // the lock has no record yet
  // The two records order their fields differently, so each value is distinct to expose a swap:
  // 4096 is fourth in the engine's record but second in the channel's.
  engine.quality = sorvik_network_quality_t{12.5, 20.0, 11.0, 4096.0, 2048.0, SorvikSessionConnectionTypeNet4};
  EXPECT_EQ(channel->networkQuality(), (QXNetworkQuality{12.5, 4096.0, 20.0, 2048.0, 11.0}));
  // After a failed read the channel answers with the default record, not with the last good one,
  // and does not raise.
  engine.qualityCode = -1;
  EXPECT_EQ(channel->networkQuality(), QXNetworkQuality{});
  auto service = QXService::serverServiceWithChannel(nullptr);
  EXPECT_EQ(service->networkQuality(), QXNetworkQuality{});
  EXPECT_EQ(service->role(), QXService::kServerRole);
}

TEST(QXChannel, SendSideThroughTheLock) {
  FakeEngine engine;
  auto channel = make_channel(engine);
  EXPECT_FALSE(channel->sendSide().stream);  // no lock yet
  connect(engine, *channel);
  EXPECT_FALSE(channel->sendSide().stream);  // a datagram link
  // With the fourth field 1 and the rest zero, the link counts as a stream one that has no backlog
  // to report.
  engine.sendBacklog = sorvik_send_backlog_t{0, 0, 0, 1, 0};
  auto side = channel->sendSide();
  EXPECT_TRUE(side.stream);
  EXPECT_FALSE(side.backlog);  // nothing written yet
  const auto at = std::chrono::steady_clock::now();
  // The time crosses the engine's interface as nanoseconds since the steady clock's epoch and must
  // come back as the same time point.
  engine.sendBacklog = sorvik_send_backlog_t{
      std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count(), 5'000'000, 40'000, 1, 1};
  engine.deliveryRates = {1.5e6, 2.5e6};
  side = channel->sendSide();
  ASSERT_TRUE(side.backlog);
  EXPECT_EQ(side.backlog->at, at);
  EXPECT_EQ(side.backlog->written, 5'000'000u);
  EXPECT_EQ(side.backlog->waiting, 40'000u);
  EXPECT_EQ(side.deliveryRates, (std::vector<double>{1.5e6, 2.5e6}));
  EXPECT_TRUE(channel->sendSide().deliveryRates.empty());  // taken by the first read
  // The backlog set above is still there, but a failed read through the lock must hide it and give
  // the empty answer.
  engine.qualityCode = -1;
  EXPECT_FALSE(channel->sendSide().stream);
}

// Sends on four threads while the connection is set up again and again: a sender must never be
// released under a send (AddressSanitizer and ThreadSanitizer watch the fakes' handles).
TEST(QXChannel, SendsRacingANewSetUp) {
  FakeEngine engine;
  auto channel = make_channel(engine);
  connect(engine, *channel, "0");
  std::atomic<bool> done{false};
  std::atomic<int> sends{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&, i] {
      // Each thread has its own message, so the channel and the engine are all that the threads
      // share.
      auto message = QXWriteData::writeDataWithBytes("r", 1);
      while (!done.load()) {
        // Even threads use the stream sender and odd ones the datagram sender, and each also reads
        // the quality, so all three handles are in use while they are being replaced.
        if (i % 2 == 0) {
          channel->streamSendMessage(*message, 1, nullptr);
        } else {
          channel->dgramSendMessage(*message, 1, 9, nullptr);
        }
        channel->networkQuality();
        sends.fetch_add(1);
      }
    });
  }
  // Set-ups go on until the senders, however late a loaded machine starts them, sent among them.
  int rounds = 0;
  while (rounds < 200 || sends.load() < 400) connect(engine, *channel, std::to_string(++rounds));
  done.store(true);
  // The threads refer to locals of this test, and a send still running would disturb the counts,
  // so they are joined before anything is checked.
  for (auto& t : senders) t.join();
  // Each round releases the three handles of the set-up before it. After 200 rounds that makes
  // 600: sets "0" to "199" are gone and set "200" is still held by the live channel.
  EXPECT_EQ(engine.released().size(), 3u * static_cast<std::size_t>(rounds));
  EXPECT_GT(engine.sent().size(), 0u);
  EXPECT_EQ(engine.usesAfterRelease(), 0u);
}

TEST(QXChannelDriver, AnswersAbstract) {
  LogCapture log;
  QXHostChannelDriver driver;
  EXPECT_FALSE(driver.isConnected());
  EXPECT_EQ(driver.streamRunTime(), nullptr);
  EXPECT_EQ(driver.dgramRunTime(), nullptr);
  // One line from each of the three calls above.
  EXPECT_EQ(log.count("Abstract"), 3u);
  EXPECT_EQ(driver.networkQuality(), QXNetworkQuality{});
  EXPECT_EQ(driver.host(), nullptr);
}

// Services of three kinds: one-by-one hooks, batch hooks, and the base's.
struct Received {
  std::string how;
  std::uint8_t type;
  std::size_t count;
  bool operator==(const Received&) const = default;
};

// Has one-message hooks for both directions and a stream batch hook besides, so the test can show
// that the one-message hook wins. The hooks are noticed when the service is created through the
// factory with this type as template argument.
class SingleService : public QXService {
 public:
  void streamDidReceiveMessage(const std::shared_ptr<QXReadData>&, std::uint8_t type) { got.push_back({"stream one", type, 1}); }
  void dgramDidReceiveMessage(const std::shared_ptr<QXReadData>&, std::uint8_t type) { got.push_back({"dgram one", type, 1}); }
  void streamDidReceiveMessages(const QXMessages& m, std::uint8_t type) override { got.push_back({"stream batch", type, m.size()}); }
  std::vector<Received> got;
};

// Without one-message hooks, a whole batch arrives in a single call, with its size as the count.
class BatchService : public QXService {
 public:
  void streamDidReceiveMessages(const QXMessages& m, std::uint8_t type) override { got.push_back({"stream batch", type, m.size()}); }
  void dgramDidReceiveMessages(const QXMessages& m, std::uint8_t type) override { got.push_back({"dgram batch", type, m.size()}); }
  std::vector<Received> got;
};

class ConnectService : public QXService {
 public:
  // Reports whether the hook ran on the pulse thread. A promise takes one value only, so a second
  // didConnect() on the same service would throw.
  void didConnect() override { connected.set_value(QXSocketRunTime::pulseThread().isCurrent()); }
  std::promise<bool> connected;
};

QXMessages two_messages() {
  return {QXReadData::readDataWithBytes("a", 1), QXReadData::readDataWithBytes("b", 1)};
}

TEST(QXService, HookSelectionAtCreation) {
  FakeEngine engine;
  LogCapture log;
  auto router = QXSessionRuntimeRouter::router(engine.functions());
  auto channel = make_channel(engine);

  auto single = QXService::serverServiceWithChannel<SingleService>(channel);
  EXPECT_TRUE(single->streamSingleMessageReceiver());
  EXPECT_TRUE(single->dgramSingleMessageReceiver());
  // Creating a service makes it the channel's delegate, which is how each service created below
  // takes over from the one before it.
  EXPECT_EQ(channel->delegate(), single);
  channel->streamRunTimeDidReceiveMessages(*router, two_messages(), 9, 3);
  channel->dgramRunTimeDidReceiveMessages(*router, two_messages(), 9, 4);
  // Two batches of two messages become four calls with one message each, and each call carries the
  // type of its batch.
  EXPECT_EQ(single->got, (std::vector<Received>{{"stream one", 3, 1}, {"stream one", 3, 1}, {"dgram one", 4, 1}, {"dgram one", 4, 1}}));

  auto batch = QXService::clientServiceWithChannel<BatchService>(channel);
  EXPECT_FALSE(batch->streamSingleMessageReceiver());
  EXPECT_EQ(batch->role(), QXService::kClientRole);
  channel->streamRunTimeDidReceiveMessages(*router, two_messages(), 9, 3);
  channel->dgramRunTimeDidReceiveMessages(*router, two_messages(), 9, 4);
  EXPECT_EQ(batch->got, (std::vector<Received>{{"stream batch", 3, 2}, {"dgram batch", 4, 2}}));

  auto base = QXService::serverServiceWithChannel(channel);
  channel->streamRunTimeDidReceiveMessages(*router, two_messages(), 9, 3);
  channel->dgramRunTimeDidReceiveMessages(*router, two_messages(), 9, 4);
  channel->dgramRunTimeDidLoseMessages(*router, {{}, {}, {}}, 9);
  const std::uint32_t ids[] = {1, 2};
  channel->dgramRunTimeDidLoseMessagesWithID(*router, ids, 2, 9, 4);
  EXPECT_EQ(log.count("QXService unhandled 2 stream messages of type: 3"), 1u);
  EXPECT_EQ(log.count("QXService unhandled 2 dgram messages of type: 4"), 1u);
  EXPECT_EQ(log.count("QXService LOST 3 messages"), 1u);
  EXPECT_EQ(log.count("QXService LOST 2 messages of type: 4"), 1u);
  // Called on the service directly, as it is no longer the delegate. The log line starts with the
  // name of the derived class although the method is the base's.
  batch->dgramDidLoseMessages({{}});
  EXPECT_EQ(log.count("BatchService LOST 1 messages"), 1u);
  // A peer repeating them writes a line now and then per service, with the count it replaced.
  for (int i = 0; i < 100; ++i) channel->dgramRunTimeDidReceiveMessages(*router, two_messages(), 9, 4);
  // The hundred repeats have added no line; the one counted was written before the loop.
  EXPECT_EQ(log.count("QXService unhandled 2 dgram messages of type: 4"), 1u);
  // Moves the rate limiter's clock instead of sleeping. After these 11 seconds the next message is
  // logged again and reports the 100 that were dropped.
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));
  channel->dgramRunTimeDidReceiveMessages(*router, two_messages(), 9, 4);
  EXPECT_EQ(log.count("QXService unhandled 2 dgram messages of type: 4 (100 more like this dropped)"), 1u);

  // A delegate that is gone drops what comes quietly.
  base.reset();
  // The channel does not keep its delegate alive, so resetting the last pointer has ended the
  // service, and the two calls below must neither log nor crash.
  const auto before = log.lines().size();
  channel->streamRunTimeDidReceiveMessages(*router, two_messages(), 9, 3);
  channel->didConnect();
  EXPECT_EQ(log.lines().size(), before);
}

TEST(QXService, DidConnectOnThePulseThreadWhenTheChannelIsConnected) {
  FakeEngine engine;
  LogCapture log;
  auto idle = make_channel(engine, 2);
  auto waiting = QXService::serverServiceWithChannel<ConnectService>(idle);
  auto on_idle = waiting->connected.get_future();
  // Runs an empty task and waits for it, so a notice posted before it would have been delivered by
  // now. That makes the zero wait below conclusive.
  QXSocketRunTime::pulseThread().sync([] {});
  EXPECT_EQ(on_idle.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  auto channel = make_channel(engine, 3);
  // Connected before the service is created, since it is creation that posts the notice for a
  // channel already connected.
  connect(engine, *channel);
  auto service = QXService::serverServiceWithChannel<ConnectService>(channel);
  auto connected = service->connected.get_future();
  ASSERT_EQ(connected.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_TRUE(connected.get());
  QXSocketRunTime::pulseThread().sync([] {});  // the notice's task has let go of the service

  // The channel's notice reaches the hook on the caller's thread; sends go out on the channel.
  idle->didConnect();
  // False means that the hook ran on this thread: the channel calls its delegate directly, while
  // creation goes through the pulse thread.
  EXPECT_FALSE(on_idle.get());
  auto message = QXWriteData::writeDataWithBytes("s", 1);
  EXPECT_TRUE(service->streamSendMessage(*message, 2, nullptr));
  EXPECT_TRUE(service->dgramSendMessage(*message, 2, 8, nullptr));
  // Both sends carry channel number 3 and type 2. The stream send takes no identifier and is
  // recorded with 0.
  EXPECT_EQ(engine.sent(), (std::vector<Sent>{{"stream", false, 3, 2, 0, "s"}, {"dgram", true, 3, 2, 8, "s"}}));
}

}  // namespace qx_channel_test
