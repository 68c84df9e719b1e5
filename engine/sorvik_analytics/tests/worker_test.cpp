// The worker's logic without thread or clock: the batcher's limits, when batches go out, what
// they hold, and the log lines of the failures.
#include "sorvik_analytics/worker.h"

#include "sorvik_analytics/context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sorvik_net/tests/support/log_capture.h"

namespace sorvik_analytics {
namespace {

namespace json = sorvik_utils::json;
using namespace std::chrono_literals;

const UtcTimestamp kT0{std::chrono::seconds(1714566896)};

// Stands in for the network. A body is recorded before the failure is decided, so a failed post
// still counts in `bodies`. The views are copied because flush_batcher's body is a local that is
// gone after the call.
class RecordingPoster final : public BatchPoster {
 public:
  std::expected<void, std::string> post(std::string_view body, std::string_view write_key) override {
    bodies.emplace_back(body);
    keys.emplace_back(write_key);
    if (fail_next) {
      fail_next = false;
      return std::unexpected(std::string("server answered with status 500"));
    }
    return {};
  }
  std::vector<std::string> bodies;
  std::vector<std::string> keys;
  bool fail_next = false;
};

auto test_context() { return std::make_shared<const json::Value>(json::Object{{"sessionId", "s"}}); }

// A track message whose JSON text, stamped with kT0, is exactly `size` bytes.
Message track_of_size(std::size_t size) {
  Message m;
  m.anonymous_id = "a";
  m.context = test_context();
  m.properties = json::Object{};
  m.timestamp = kT0;
  // With an empty event name this is the fixed part; each 'e' then adds exactly one byte, since it
  // needs no JSON escape. `size` must not be below `base`, or the unsigned subtraction wraps round
  // to a huge length.
  const std::size_t base = to_json(m).size();
  m.event = std::string(size - base, 'e');
  m.timestamp.reset();
  return m;
}

// push has three results: an error for a refused message, an empty optional for a queued one, and
// the message itself when the batch has no room. The last case breaks both limits and must be
// refused, because handing it back for another try could not help.
TEST(AnalyticsBatcher, LimitTable) {
  struct Case {
    const char* name;
    std::size_t filled;  // messages of 32,768 bytes already in the batch
    std::size_t size;
    enum { Added, Full, Refused } outcome;
  };
  constexpr std::size_t kBig = Batcher::kMaxMessageBytes;
  // 15 messages of 32,768 bytes count 491,535; 20,464 bytes more (plus one) reach 512,000 exactly.
  const Case cases[] = {
      {"largest message", 0, kBig, Case::Added},
      {"one byte too large", 0, kBig + 1, Case::Refused},
      {"fills the batch exactly", 15, 20464, Case::Added},
      {"one byte past the batch", 15, 20465, Case::Full},
      {"too large beats full", 15, kBig + 1, Case::Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Batcher batch;
    for (std::size_t i = 0; i < c.filled; ++i) ASSERT_TRUE(batch.push(track_of_size(kBig), kT0).value() == std::nullopt);
    const std::size_t before = batch.byte_count();
    auto pushed = batch.push(track_of_size(c.size), kT0);
    switch (c.outcome) {
      case Case::Added:
        ASSERT_TRUE(pushed && !*pushed);
        EXPECT_EQ(batch.byte_count(), before + c.size + 1);
        break;
      case Case::Full:
        ASSERT_TRUE(pushed && *pushed);
        EXPECT_EQ((*pushed)->timestamp, kT0);
        EXPECT_EQ(batch.byte_count(), before);
        break;
      case Case::Refused:
        ASSERT_FALSE(pushed);
        EXPECT_EQ(pushed.error(), "message too large");
        EXPECT_EQ(batch.byte_count(), before);
        break;
    }
  }
}

TEST(AnalyticsMessage, TimestampsLoseTrailingZeros) {
  struct Case {
    std::chrono::nanoseconds after;
    const char* text;
  };
  // Zeros are cut only at the end of the fraction: 250 ms gives .25, while the zeros before the
  // first digit stay, so 10 ns gives .00000001.
  for (const auto& c : {Case{0ns, "2024-05-01T12:34:56Z"}, Case{250ms, "2024-05-01T12:34:56.25Z"},
                        Case{100us, "2024-05-01T12:34:56.0001Z"}, Case{123456789ns, "2024-05-01T12:34:56.123456789Z"},
                        Case{10ns, "2024-05-01T12:34:56.00000001Z"}}) {
    EXPECT_EQ(timestamp_text(kT0 + c.after), c.text);
  }
}

// Sorted keys put `device` between `app` and `library`, so the expected text is split into a head
// and a tail around it. Without machine info the key is absent, not null.
TEST(AnalyticsContext, SortedAtEveryLevelWithDeviceOnlyWhenDescribed) {
  const AnalyticsAppInfo app{"Drennor", "2.1", "7", "com.tessa-hq.TessaronDrennor"};
  tessa_sysinfo::SystemVersion system;
  system.version = {"debian 12", 6, 1, 0};
  tessa_sysinfo::machine::MachineInfo machine;
  machine.manufacturer = "Acme";
  machine.model = "Box 1";
  const std::string head =
      R"({"app":{"build":"7","name":"Drennor","namespace":"com.tessa-hq.TessaronDrennor","version":"2.1"},)";
  // The x delimiter is needed because the text has a closing bracket followed by a quote, after
  // "debian 12", which would end a plain raw string.
  const std::string tail =
      R"x("library":{"name":"sorvik_analytics","version":"0.1.0"},"os":{"name":"Linux","version":"6.1.0 (debian 12)"},"sessionId":"s-1"})x";
  EXPECT_EQ(json::encode(context::build_context(app, "s-1", system, machine)).value(),
            head + R"("device":{"manufacturer":"Acme","model":"Box 1","type":"linux"},)" + tail);
  EXPECT_EQ(json::encode(context::build_context(app, "s-1", system, std::nullopt)).value(), head + tail);
}

// The order of the members matters: `worker_` keeps a pointer to `poster_`, so the poster is
// declared first and destroyed later. The capture starts at Debug because the tests count debug
// lines too.
class WorkerTest : public ::testing::Test {
 protected:
  RecordingPoster poster_;
  Worker worker_{"K", "anon-1", test_context(), &poster_};
  sorvik_net::test::LogCapture logs_{sorvik_utils::log::Level::Debug};
};

// The user id is not written back into queued messages: "first" has no userId, while the identify
// message already carries it. 1500 ms after kT0 prints as 57.5Z.
TEST_F(WorkerTest, IdentifyThenTrackCarriesTheUserFromThenOn) {
  worker_.handle(command::Track{"first", json::Object{{"n", 1}}}, kT0);
  worker_.handle(command::Identify{"user-7"}, kT0 + 1500ms);
  worker_.handle(command::Track{"second", json::Object{{"z", true}, {"a", "x"}}}, kT0 + 2s);
  EXPECT_TRUE(poster_.bodies.empty());
  EXPECT_TRUE(worker_.handle(command::Flush{}, kT0 + 3s));
  ASSERT_EQ(poster_.bodies.size(), 1u);
  EXPECT_EQ(poster_.keys[0], "K");
  EXPECT_EQ(poster_.bodies[0],
            R"({"batch":[)"
            R"({"type":"track","anonymousId":"anon-1","event":"first","properties":{"n":1},"timestamp":"2024-05-01T12:34:56Z","context":{"sessionId":"s"}},)"
            R"({"type":"identify","userId":"user-7","anonymousId":"anon-1","traits":{},"timestamp":"2024-05-01T12:34:57.5Z","context":{"sessionId":"s"}},)"
            R"({"type":"track","userId":"user-7","anonymousId":"anon-1","event":"second","properties":{"a":"x","z":true},"timestamp":"2024-05-01T12:34:58Z","context":{"sessionId":"s"}})"
            R"(]})");
  // Two for three messages, because a queued identify writes no such line.
  EXPECT_EQ(logs_.count_starting(kTarget, "DEBUG Analytics event queued: "), 2u);
  EXPECT_EQ(logs_.count_starting(kTarget, "DEBUG Analytics batch sent"), 1u);
}

TEST_F(WorkerTest, IdleTimeOutSendsWhatIsHeldAndNothingWhenEmpty) {
  worker_.on_idle();
  EXPECT_TRUE(poster_.bodies.empty());
  worker_.handle(command::Track{"e", json::Object{}}, kT0);
  worker_.on_idle();
  ASSERT_EQ(poster_.bodies.size(), 1u);
  EXPECT_TRUE(worker_.batch().empty());
  worker_.on_idle();
  EXPECT_EQ(poster_.bodies.size(), 1u);
}

TEST_F(WorkerTest, EmptyFlushAndShutdownSendNothing) {
  EXPECT_TRUE(worker_.handle(command::Flush{}, kT0));
  EXPECT_FALSE(worker_.handle(command::Shutdown{}, kT0));
  EXPECT_TRUE(poster_.bodies.empty());
  // The whole log is compared: flushing an empty batch returns before it can write a sent or a
  // failed line.
  EXPECT_EQ(logs_.lines(kTarget), std::vector<std::string>{"INFO Analytics worker shutting down"});
}

TEST_F(WorkerTest, AnOversizeMessageIsLoggedAndTheWorkerGoesOn) {
  worker_.handle(command::Track{"big", json::Object{{"blob", std::string(40000, 'x')}}}, kT0);
  EXPECT_TRUE(worker_.batch().empty());
  EXPECT_EQ(logs_.count_starting(kTarget, "WARN Failed to push analytics event 'big': message too large"), 1u);
  worker_.handle(command::Track{"small", json::Object{}}, kT0);
  EXPECT_FALSE(worker_.batch().empty());
}

TEST_F(WorkerTest, AFullBatchGoesOutAndTheMessageStartsTheNext) {
  const std::string padding(30000, 'p');
  std::size_t pushed = 0;
  // Nothing is posted until a message finds no room, so the loop ends with the push that made the
  // batch go out.
  while (poster_.bodies.empty()) {
    worker_.handle(command::Track{"fill", json::Object{{"p", padding}}}, kT0);
    ++pushed;
  }
  Message one;
  one.anonymous_id = "anon-1";
  one.event = "fill";
  one.properties = json::Object{{"p", padding}};
  one.timestamp = kT0;
  one.context = test_context();
  const std::size_t counted = to_json(one).size() + 1;
  // A counted message is 30,140 bytes, so 16 fit (482,240) and a 17th would reach 512,380, above
  // 512,000. The 17th push therefore triggers the post: the quotient plus one.
  EXPECT_EQ(pushed, Batcher::kMaxBatchBytes / counted + 1);
  EXPECT_FALSE(worker_.batch().empty());
  worker_.handle(command::Shutdown{}, kT0);
  ASSERT_EQ(poster_.bodies.size(), 2u);
  // The body has a few more p's in key names such as "type"; the integer division drops them and
  // leaves the number of paddings.
  EXPECT_EQ(std::count(poster_.bodies[1].begin(), poster_.bodies[1].end(), 'p') / padding.size(), 1u);
}

TEST_F(WorkerTest, AFailedPostLosesItsBatchWithOneWarning) {
  poster_.fail_next = true;
  worker_.handle(command::Track{"lost", json::Object{}}, kT0);
  worker_.handle(command::Flush{}, kT0);
  worker_.handle(command::Track{"kept", json::Object{}}, kT0);
  worker_.handle(command::Flush{}, kT0);
  ASSERT_EQ(poster_.bodies.size(), 2u);
  // take_body had emptied the batch before the post was tried, so the failed messages do not
  // return in the next body.
  EXPECT_EQ(poster_.bodies[1].find("lost"), std::string::npos);
  EXPECT_NE(poster_.bodies[1].find("kept"), std::string::npos);
  EXPECT_EQ(logs_.count_starting(kTarget, "WARN Failed to send analytics batch: server answered with status 500"), 1u);
}

// on_disconnected posts nothing, so the command is lost. The idle time of one hour keeps a
// time-out from posting it first. worker_main can run on the test's own thread because the lost
// sender makes it return.
TEST_F(WorkerTest, ALostSenderEndsTheWorkerUnsent) {
  auto [sender, receiver] = sorvik_utils::channel::bounded<Command>(4);
  ASSERT_TRUE(sender.try_send(command::Track{"unsent", json::Object{}}));
  { auto gone = std::move(sender); }
  worker_main(worker_, receiver, 1h);
  EXPECT_TRUE(poster_.bodies.empty());
  EXPECT_EQ(logs_.count_starting(kTarget, "WARN Analytics channel disconnected, worker exiting"), 1u);
  EXPECT_EQ(logs_.count_starting(kTarget, "INFO Analytics worker started"), 1u);
}

}  // namespace
}  // namespace sorvik_analytics
