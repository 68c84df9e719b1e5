// The client as the application drives it, against a cpp-httplib server on 127.0.0.1: the
// request byte for byte, lost batches, a dead endpoint at shutdown, refused plain http, and the
// write key kept out of the logs.
#include "sorvik_analytics/analytics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sorvik_analytics/message.h"
#include "sorvik_analytics/worker.h"
#include "sorvik_net/tests/support/log_capture.h"
#include "tessa_http/tests/local_server.h"

namespace sorvik_analytics {
namespace {

namespace json = sorvik_utils::json;
using namespace std::chrono_literals;

const AnalyticsAppInfo kApp{"Tessaron Drennor", "2.1", "7", "com.tessa-hq.TessaronDrennor"};
constexpr std::string_view kKey = "wk-secret-1234";

struct Received {
  std::string body, authorization, content_type;
};

class AnalyticsClient : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Post("/v1/batch", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      received_.push_back({req.body, req.get_header_value("Authorization"), req.get_header_value("Content-Type")});
      res.status = fail_first_ && received_.size() == 1 ? 500 : 200;
      changed_.notify_all();
      // A held gate keeps the worker inside its post, as a slow network would.
      changed_.wait(lock, [&] { return !gate_held_; });
    });
    server_.start();
  }
  void TearDown() override {
    open_gate();
    shutdown();
  }

  void open_gate() {
    std::lock_guard lock(mutex_);
    gate_held_ = false;
    changed_.notify_all();
  }
  // The worker posting and held there: one track sent by a flush.
  void hold_worker_in_a_post() {
    {
      std::lock_guard lock(mutex_);
      gate_held_ = true;
    }
    track("first", json::Object{});
    flush();
    ASSERT_EQ(wait_for(1).size(), 1u);
  }

  Endpoint endpoint() const { return Endpoint{server_.base_url(), {}}; }
  std::vector<Received> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return received_.size() >= n; });
    return received_;
  }

  sorvik_net::test::LogCapture logs_{sorvik_utils::log::Level::Trace};
  tessa_http::testing::LocalServer server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
  bool fail_first_ = false;
  bool gate_held_ = false;
};

// The body with every timestamp as "T"; the session id it carries.
std::string normalised(std::string body, std::string* session_id) {
  std::smatch m;
  body = std::regex_replace(body, std::regex(R"re("timestamp":"[^"]*")re"), R"("timestamp":"T")");
  const std::regex session(R"re("sessionId":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})")re");
  if (std::regex_search(body, m, session)) *session_id = m[1];
  return body;
}

TEST_F(AnalyticsClient, TheRequestByteForByte) {
  ASSERT_TRUE(init(kKey, "anon-1", kApp, endpoint()));
  EXPECT_EQ(init(kKey, "anon-2", kApp, endpoint()).error(), "already initialized");
  track("signup", json::Object{{"plan", "pro"}, {"a", json::Array{1, 2}}});
  identify("user-7");
  track("open", json::Object{});
  shutdown();
  const auto got = wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].authorization, "Basic d2stc2VjcmV0LTEyMzQ6");  // base64 of "wk-secret-1234:"
  EXPECT_EQ(got[0].content_type, "application/json");
  // Every stamp in RFC 3339 UTC with its fraction trimmed.
  const std::regex stamp_form(R"re("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z")re");
  EXPECT_EQ(std::distance(std::sregex_iterator(got[0].body.begin(), got[0].body.end(), stamp_form), std::sregex_iterator()), 3);

  std::string session_id;
  const std::string body = normalised(got[0].body, &session_id);
  ASSERT_FALSE(session_id.empty()) << got[0].body;
  const auto context = context::build_context(kApp, session_id, tessa_sysinfo::system_version(),
                                              tessa_sysinfo::machine::machine_info());
  const std::string c = json::encode(context).value();
  EXPECT_NE(c.find(R"("device":{"manufacturer":)"), std::string::npos);
  EXPECT_NE(c.find(R"(,"type":"linux"},"library":{"name":"sorvik_analytics","version":"0.1.0"},"os":{"name":"Linux","version":")"),
            std::string::npos);
  EXPECT_EQ(body, R"({"batch":[)"
                  R"({"type":"track","anonymousId":"anon-1","event":"signup","properties":{"a":[1,2],"plan":"pro"},"timestamp":"T","context":)" +
                      c + R"(},)"
                          R"({"type":"identify","userId":"user-7","anonymousId":"anon-1","traits":{},"timestamp":"T","context":)" +
                      c + R"(},)"
                          R"({"type":"track","userId":"user-7","anonymousId":"anon-1","event":"open","properties":{},"timestamp":"T","context":)" +
                      c + R"(}]})");
  EXPECT_EQ(logs_.count_starting(kTarget, "INFO Analytics context: {\"app\":{\"build\":\"7\""), 1u);
  EXPECT_EQ(logs_.count_starting(kTarget, "WARN Analytics already initialized"), 1u);
  EXPECT_EQ(logs_.count_starting(kTarget, "INFO Analytics initialized with host " + server_.base_url()), 1u);
  EXPECT_EQ(logs_.count_starting(kTarget, "INFO Analytics worker shutting down"), 1u);
  for (const auto& line : logs_.lines(kTarget)) {
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    EXPECT_EQ(line.find("d2stc2VjcmV0LTEyMzQ6"), std::string::npos) << line;
  }
}

TEST_F(AnalyticsClient, A500LosesTheBatchAndTheNextHoldsOnlyLaterOnes) {
  fail_first_ = true;
  ASSERT_TRUE(init(kKey, "anon-1", kApp, endpoint()));
  track("lost", json::Object{});
  flush();
  ASSERT_EQ(wait_for(1).size(), 1u);
  track("later", json::Object{});
  shutdown();
  const auto got = wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].body.find("\"lost\""), std::string::npos);
  EXPECT_NE(got[1].body.find("\"later\""), std::string::npos);
  EXPECT_EQ(logs_.count_starting(kTarget, "WARN Failed to send analytics batch: server answered with status 500"), 1u);
}

TEST_F(AnalyticsClient, ShutdownReturnsAfterTheTimeOutOfADeadEndpoint) {
  tessa_http::testing::SilentListener silent;
  Endpoint dead{silent.base_url(), {}};
  dead.http.total_timeout = 300ms;
  ASSERT_TRUE(init(kKey, "anon-1", kApp, dead));
  track("e", json::Object{});
  const auto start = std::chrono::steady_clock::now();
  shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(logs_.count_starting(kTarget, "WARN Failed to send analytics batch: Timeout"), 1u);
}

// Shutdown waits for the worker's last post; a track from another thread meanwhile must not.
TEST_F(AnalyticsClient, ATrackDuringAShutdownThatWaitsForTheNetworkReturnsAtOnce) {
  ASSERT_TRUE(init(kKey, "anon-1", kApp, endpoint()));
  hold_worker_in_a_post();
  std::thread stopping([] { shutdown(); });
  // The gate opens after a while whatever happens, so a track that waits still ends the test.
  std::atomic<bool> opened{false};
  std::thread releasing([&] {
    std::this_thread::sleep_for(3s);
    opened = true;
    open_gate();
  });
  std::this_thread::sleep_for(300ms);  // shutdown is waiting for the worker by now
  track("during", json::Object{});
  const bool returned_while_posting = !opened;
  releasing.join();
  stopping.join();
  EXPECT_TRUE(returned_while_posting) << "track waited for the worker's post";
  EXPECT_EQ(logs_.count_starting(kTarget, "WARN Analytics not initialized, dropping track event: during"), 1u);
}

// The 256 commands the channel holds while the worker is busy; every one beyond is dropped with
// the warning.
TEST_F(AnalyticsClient, TracksBeyondAFullChannelAreDroppedWithAWarningEach) {
  ASSERT_TRUE(init(kKey, "anon-1", kApp, endpoint()));
  hold_worker_in_a_post();
  for (int i = 0; i < 300; ++i) track("burst", json::Object{{"i", i}});
  EXPECT_EQ(logs_.count_starting(kTarget, "WARN Analytics channel full or disconnected: sending on a full channel"), 44u);
  open_gate();
  shutdown();
  const auto got = wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  std::size_t sent = 0;
  for (std::size_t at = 0; (at = got[1].body.find("\"event\":\"burst\"", at)) != std::string::npos; ++at) ++sent;
  EXPECT_EQ(sent, kChannelCapacity);
}

TEST_F(AnalyticsClient, PlainHttpToAnotherMachineIsRefusedUnsent) {
  ASSERT_TRUE(init(kKey, "anon-1", kApp, Endpoint{"http://192.0.2.1:9", {}}));
  track("e", json::Object{});
  shutdown();
  EXPECT_EQ(logs_.count_starting(kTarget, "WARN Failed to send analytics batch: request refused: plain http"), 1u);
}

TEST_F(AnalyticsClient, WithoutSessionOrEndpoint) {
  shutdown();  // before init: returns at once
  track("early", json::Object{});
  identify("nobody");
  flush();
  EXPECT_EQ(logs_.lines(kTarget), std::vector<std::string>{"WARN Analytics not initialized, dropping track event: early"});

  ASSERT_TRUE(init(kKey, "anon-1", kApp, Endpoint{}));
  track("dropped", json::Object{});
  shutdown();
  EXPECT_EQ(logs_.count_starting(kTarget, "INFO Analytics endpoint not set: batches are dropped"), 1u);
  EXPECT_EQ(logs_.count_starting(kTarget, "WARN Failed to send"), 0u);
  track("late", json::Object{});
  EXPECT_EQ(logs_.count_starting(kTarget, "WARN Analytics not initialized, dropping track event: late"), 1u);
  EXPECT_TRUE(received_.empty());
}

}  // namespace
}  // namespace sorvik_analytics
