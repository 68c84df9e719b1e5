// The facade's statistics on a real tablet connection: the video service on channel 5 of a server
// manager's session with tablet-sim over loopback QUIC and sealed UDP, with the program's own meter
// and rate control (the exported rate state machine) and a pumping display stream in place of the
// capture. While the encoder's output flows, the facade's "rtt" turns non-zero and its
// "meteredThroughput" moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "app/Orivane/Orivane/video_encoder_helper.h"
#include "app/libs/Codec/qx_video_encoder_service.h"
#include "app/libs/Codec/tests/fake_display_stream.h"

extern "C" {
#include "tablet_fixture.h"
}

namespace {

using namespace std::chrono_literals;
using app::codec::QXVideoEncoderService;
using framework::networking::connectivity::QXChannel;
using framework::networking::connectivity::QXChannelDriver;
using framework::networking::data::QXReadData;
namespace json = sorvik_utils::json;

const char* const kTablet[] = {"--echo", nullptr};

// A number of the statistics; -1 when it is missing or not a number.
double figure(const json::Object& stats, const char* key) {
  const auto found = stats.find(key);
  const double* value = found == stats.end() ? nullptr : std::get_if<double>(&found->second.data());
  return value != nullptr ? *value : -1;
}

void receive(QXVideoEncoderService& service, std::uint8_t type, const std::string& payload) {
  service.streamDidReceiveMessages({QXReadData::readDataWithBytes(payload.data(), payload.size())}, type);
}

void statsOfALiveSession(tablet_fixture* f) {
  sorvik_session_stream_sender_t* stream = nullptr;
  sorvik_session_dgram_sender_t* dgram = nullptr;
  sorvik_network_quality_lock_t* quality = nullptr;
  ASSERT_EQ(sorvik_session_channels_get_stream_sender(f->conn_data->session_channels, &stream).code, 0);
  ASSERT_EQ(sorvik_session_channels_get_dgram_sender(f->conn_data->session_channels, &dgram).code, 0);
  ASSERT_EQ(sorvik_conn_data_get_network_quality_lock(f->conn_data, &quality).code, 0);
  auto channel = QXChannel::channelWithNumber(QXVideoEncoderService::kVideoChannel, "QXChannelVideo",
                                              std::make_shared<QXChannelDriver>());
  channel->setupWithSenders(stream, dgram, quality);

  app::codec::QXVideoEncoderServiceEnvironment environment;
  environment.displayStream = std::make_shared<app::codec::testing::FakeDisplayStream>(true);
  environment.h264EncoderAvailable = [] { return false; };
  environment.reconfiguration = std::make_shared<app::codec::testing::NoEvents>();
  environment.logPath = [] { return std::string("/dev/null"); };
  environment.meter = app::codec::QXMeterEnvironment{};
  environment.rateControl = app::codec::rate_control::QXRateControlEnvironment{};
  auto service = QXVideoEncoderService::serverService(channel, std::move(environment));
  app::orivane::VideoEncoderHelper facade(service);
  // As the boot's binding of the "video" node's key does: the rate control's algorithm.
  service->setRateControlMode(0);

  receive(*service, 0, R"({"size":{"width":256,"height":128},"scale":1,"codecs":["tile"]})");
  receive(*service, 2, "{}");
  double rtt = 0;
  std::set<double> metered;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while ((rtt <= 0 || metered.size() < 2) && std::chrono::steady_clock::now() < deadline) {
    const json::Object stats = facade.stats();
    rtt = std::max(rtt, figure(stats, "rtt"));
    metered.insert(figure(stats, "meteredThroughput"));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(rtt, 0.0);
  EXPECT_GE(metered.size(), 2u) << "meteredThroughput stayed at " << *metered.begin();
  EXPECT_FALSE(metered.contains(0.0));
  EXPECT_FALSE(metered.contains(-1.0));
  EXPECT_GT(facade.smoothedMeteredThroughput(), 0);
  service->shutdown();
  EXPECT_EQ(fixture_end_tablet(f), 0);
}

TEST(AppVideoStats, TheFacadesFiguresOfALiveSession) {
  EXPECT_TRUE(fixture_run("app-video-stats", kTablet, statsOfALiveSession));
}

}  // namespace
