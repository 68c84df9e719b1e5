// The video service registered like any service that takes both paths of its channel: built,
// wired to the router, started and stopped by the session services.
#include <gtest/gtest.h>

#include <memory>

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

TEST(VideoServiceRegistered, TheRouterDeliversTheInitAndTheSessionServicesStopIt) {
  sorvik_net::test::LogCapture logs(sorvik_utils::log::Level::Info);
  auto controller = std::make_shared<FakeController>();
  auto settings = std::make_shared<FakeSettings>();
  v::ServiceEnvironment env = v::ServiceEnvironment::system();
  env.settings = [settings](const v::StateTree&) { return settings; };
  svc::ServiceBuilders builders;
  builders.lists().dgram_stream.push_back(
      {"Video", std::make_unique<svc::BoxedBuilder<svc::DgramStreamConfiguredService, v::EncoderServiceBuilder>>(
                    v::EncoderServiceBuilder{nullptr, controller, 60.0f, env})});
  auto lists = builders.take();

  auto [stream_in, stream_rx] = ch::bounded<MessageBatch>(0);
  auto [session_in, session_rx] = ch::bounded<MessageBatch>(0);
  SessionEnds session;
  svc::Router router(sorvik_net::session::SessionReceivers{stream_rx, session_rx, std::nullopt});
  auto [ready, events] = svc::SessionReadyState::make(sorvik_net::connectivity::NetworkQuality::default_network_quality_lock(
      sorvik_net::connectivity::ResolvedAdapterType::WiFi));
  const auto threads_before = threads_named("EncoderService:");
  auto running = svc::session_services::start_services(lists, router, ready, session.senders);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].name, "Video");

  MessageBatch batch;
  batch.push_back(video_message(0, R"({"size":{"width":1024,"height":768},"scale":2,"color_gamut":"P3"})"));
  ASSERT_TRUE(stream_in.send(std::move(batch)).has_value());
  auto handshake = session.stream_out.recv_timeout(std::chrono::seconds(20));
  ASSERT_TRUE(handshake.has_value());
  EXPECT_EQ(std::get<SocketSendEvent::Message>(handshake->value).message.header.msg_type, 1);
  EXPECT_EQ(controller->record().client_infos, std::vector<v::ClientInfo>{(v::ClientInfo{{1024, 768}, 2})});

  svc::session_services::stop_services(std::move(router), std::move(running));
  EXPECT_EQ(threads_named("EncoderService:"), threads_before);
  EXPECT_EQ(logs.count_starting("sorvik_services_shared::session_services", "ERROR"), 0u);
}

}  // namespace
