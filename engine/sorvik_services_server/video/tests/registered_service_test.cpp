// The video service registered like any service that takes both paths of its channel: built,
// wired to the router, started and stopped by the session services; the only such service, so
// the coordinator's order for both paths is first exercised here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_net/router/router.h"
#include "sorvik_services/shared/session_services.h"
#include "sorvik_services_server/video/encoder_service.h"
#include "support.h"
#include "support/log_capture.h"

namespace {

using namespace video_test;
namespace svc = sorvik_services_shared;
using sorvik_net::session::MessageBatch;

// The real configured service, with every call of the coordinator written down first.
class RecordedVideo final : public svc::DgramStreamConfiguredService {
 public:
  RecordedVideo(v::ConfiguredEncoderService inner, std::shared_ptr<std::vector<std::string>> calls)
      : inner_(std::move(inner)), calls_(std::move(calls)) {}
  void will_start(const svc::SessionReadyState& ready) override {
    // Each recorded method writes its name before forwarding, so the list shows the order in which
    // the coordinator entered them, whatever the inner service then does.
    calls_->push_back("will_start");
    inner_.will_start(ready);
  }
  std::expected<std::unique_ptr<svc::DynamicOnceService>, svc::ServiceError> start(
      svc::SessionSenders senders) && override {
    calls_->push_back("start");
    // Starting consumes the wrapper: the inner service is moved out, so nothing may be forwarded
    // to it after this call.
    return std::move(inner_).start(std::move(senders));
  }
  // The plain queries from here to new_stream_sender are forwarded without being recorded, so the
  // coordinator may ask them at any point without changing the expected list.
  svc::Channel channel() const override { return inner_.channel(); }
  std::span<const svc::Channel> channels() const override { return inner_.channels(); }
  std::size_t channel_capacity() const override { return inner_.channel_capacity(); }
  ch::Sender<svc::DatagramEvent> new_dgram_sender() const override { return inner_.new_dgram_sender(); }
  ch::Sender<SocketSendEvent> new_stream_sender() const override { return inner_.new_stream_sender(); }
  void setup_dgram(svc::Router& router) override {
    calls_->push_back("setup_dgram");
    inner_.setup_dgram(router);
  }
  void setup_stream(svc::Router& router) override {
    calls_->push_back("setup_stream");
    inner_.setup_stream(router);
  }

 private:
  v::ConfiguredEncoderService inner_;
  std::shared_ptr<std::vector<std::string>> calls_;
};

// Builds the recording wrapper. The list is shared by pointer, so the test can still read it once
// builder and service have been moved into the coordinator.
struct RecordedVideoBuilder {
  v::EncoderServiceBuilder inner;
  std::shared_ptr<std::vector<std::string>> calls;
  RecordedVideo build() const {
    calls->push_back("build");
    return RecordedVideo(inner.build(), calls);
  }
};

// Replaces only the settings of the system environment. The lambda owns a reference to the fake
// and ignores the state tree, so the null tree the tests pass is not touched here.
v::ServiceEnvironment fake_settings_environment(std::shared_ptr<FakeSettings> settings) {
  v::ServiceEnvironment env = v::ServiceEnvironment::system();
  env.settings = [settings](const v::StateTree&) { return settings; };
  return env;
}

// The session services over a router fed from the test, as the coordinator runs them.
struct Coordinated {
  explicit Coordinated(svc::ServiceLists services) : lists(std::move(services)) {
    auto [s_tx, s_rx] = ch::bounded<MessageBatch>(0);
    auto [d_tx, d_rx] = ch::bounded<MessageBatch>(0);
    stream_in = s_tx;
    session_in = d_tx;
    // The stream receiver goes first and the datagram receiver second, so stream_in feeds the
    // stream path and session_in the datagram path.
    router.emplace(sorvik_net::session::SessionReceivers{s_rx, d_rx, std::nullopt});
  }
  void start() { running = svc::session_services::start_services(lists, *router, ready, session.senders); }
  // Moves the router and the running services away, so call it once, after start(), and check
  // `running` before it.
  void stop() { svc::session_services::stop_services(std::move(*router), std::move(running)); }

  svc::ServiceLists lists;
  ch::Sender<MessageBatch> stream_in, session_in;
  SessionEnds session;
  std::optional<svc::Router> router;
  // Holding the whole pair also keeps the receiving end of the service events alive for as long as
  // the fixture.
  std::pair<svc::SessionReadyState, ch::Receiver<svc::ServerServiceEvent>> made = svc::SessionReadyState::make(quality());
  // Bound to a part of `made`, which must therefore stay declared before it.
  svc::SessionReadyState& ready = made.first;
  // Declared last, hence destroyed first: if a failed ASSERT leaves the test before stop(), the
  // router and session ends still exist while these go.
  std::vector<svc::session_services::RunningService> running;
};

TEST(VideoServiceRegistered, TheCoordinatorSetsUpTheDatagramPathThenTheStreamPathThenStartsIt) {
  sorvik_net::test::LogCapture logs(sorvik_utils::log::Level::Info);
  auto calls = std::make_shared<std::vector<std::string>>();
  svc::ServiceBuilders builders;
  builders.lists().dgram_stream.push_back(
      {"Video", std::make_unique<svc::BoxedBuilder<svc::DgramStreamConfiguredService, RecordedVideoBuilder>>(
                    RecordedVideoBuilder{v::EncoderServiceBuilder{nullptr, std::make_shared<FakeController>(), 60.0f,
                                                                  fake_settings_environment(std::make_shared<FakeSettings>())},
                                         calls})});
  Coordinated c(builders.take());
  c.start();
  // Comparing whole lists also fails on a repeated or extra call. The outer parentheses keep the
  // commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*calls, (std::vector<std::string>{"build", "setup_dgram", "setup_stream", "will_start", "start"}));
  ASSERT_EQ(c.running.size(), 1u);

  // Both registrations hold: a datagram of channel 5 reaches the main thread too.
  MessageBatch datagrams;
  datagrams.push_back(video_message(7, "{}"));
  ASSERT_TRUE(c.session_in.send(std::move(datagrams)).has_value());
  // The message is handled on another thread, so the test waits for the log line before stopping
  // the service.
  EXPECT_TRUE(logs.wait_for("sorvik_services_server::video", "Unexpected dgram message: "));
  c.stop();
}

TEST(VideoServiceRegistered, TheRouterDeliversTheInitAndTheSessionServicesStopIt) {
  sorvik_net::test::LogCapture logs(sorvik_utils::log::Level::Info);
  auto controller = std::make_shared<FakeController>();
  svc::ServiceBuilders builders;
  builders.lists().dgram_stream.push_back(
      {"Video", std::make_unique<svc::BoxedBuilder<svc::DgramStreamConfiguredService, v::EncoderServiceBuilder>>(
                    v::EncoderServiceBuilder{nullptr, controller, 60.0f,
                                             fake_settings_environment(std::make_shared<FakeSettings>())})});
  Coordinated c(builders.take());
  // Taken before the start as a baseline, because threads of earlier tests in this process may
  // still be counted.
  const auto threads_before = test_support::threadCount("EncoderService:");
  c.start();
  // Must be an ASSERT, since the next line indexes the first element.
  ASSERT_EQ(c.running.size(), 1u);
  EXPECT_EQ(c.running[0].name, "Video");

  MessageBatch batch;
  batch.push_back(video_message(0, R"({"size":{"width":1024,"height":768},"scale":2,"color_gamut":"P3"})"));
  ASSERT_TRUE(c.stream_in.send(std::move(batch)).has_value());
  // Waiting for the reply comes before reading the controller's record, which the service fills
  // from its own thread. The 20 seconds only bound a hang.
  auto handshake = c.session.stream_out.recv_timeout(std::chrono::seconds(20));
  ASSERT_TRUE(handshake.has_value());
  EXPECT_EQ(std::get<SocketSendEvent::Message>(handshake->value).message.header.msg_type, 1);
  // Exactly one update is expected: the init's 1024 × 768 at scale 2 gives {{1024, 768}, 2}, and a
  // second entry would fail.
  EXPECT_EQ(controller->record().client_infos, std::vector<v::ClientInfo>{(v::ClientInfo{{1024, 768}, 2})});

  c.stop();
  // Compares with the baseline rather than zero, after giving the count time to settle.
  EXPECT_EQ(test_support::threadCountOnceSettled(threads_before, "EncoderService:"), threads_before);
  // The capture began before the start, so this covers errors logged by the session services from
  // start through stop.
  EXPECT_EQ(logs.count_starting("sorvik_services_shared::session_services", "ERROR"), 0u);
}

}  // namespace
