/*
 * Drives the render proxy, which keeps one record per frame id and tells whether that frame may be
 * drawn, and the FPS counter, which logs a rate at intervals. In the proxy, add_frame states which
 * codecs a frame needs, update_codec_ready ticks them off, and ready_to_render compares the two; a
 * dropped frame takes the place of its earlier record. The FPS test supplies its own clock and
 * captures the log, so it never has to wait.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "sorvik_codec/render_proxy/fps.h"
#include "sorvik_codec/render_proxy/render_proxy.h"
#include "sorvik_utils/log.h"

namespace sorvik_codec::render_proxy {
namespace {

std::string readiness(const RenderProxy& proxy, std::uint32_t id) {
  const auto ready = proxy.ready_to_render(id);
  return ready ? "ready" : to_string(ready.error());
}

TEST(RenderProxy, Readiness) {
  RenderProxy proxy;
  proxy.add_frame(7, RequiredCodecConfig::TileAndH264);
  proxy.update_codec_ready(7, Codec::Tile);
  EXPECT_EQ(readiness(proxy, 7), "Frame 7 is not yet ready to render - awaiting codecs: [H264]");
  proxy.update_codec_ready(7, Codec::Tile);  // a second report fills no second slot
  // The record has two slots for ready codecs. Counting reports instead of distinct codecs would
  // fill both here and make the frame ready without H264.
  EXPECT_EQ((*proxy.frame_state(7))->ready_codecs[1], std::nullopt);
  proxy.update_codec_ready(7, Codec::H264);
  EXPECT_EQ(readiness(proxy, 7), "ready");

  proxy.add_frame(8, RequiredCodecConfig::TileAndH264);
  const auto missing = proxy.ready_to_render(8);
  ASSERT_FALSE(missing);
  const auto* awaiting = std::get_if<render_proxy_error::FrameNotReadyAwaitingCodecData>(&missing.error());
  ASSERT_TRUE(awaiting);
  EXPECT_EQ(awaiting->missing.size(), 2u);

  // Reports of a codec the frame does not need change nothing.
  proxy.add_frame(11, RequiredCodecConfig::TileOnly);
  proxy.update_codec_ready(11, Codec::H264);
  EXPECT_EQ(readiness(proxy, 11), "Frame 11 is not yet ready to render - awaiting codecs: [Tile]");
  proxy.update_codec_ready(11, Codec::Tile);
  EXPECT_EQ(readiness(proxy, 11), "ready");

  // A report before the frame was announced makes a record without a configuration.
  proxy.update_codec_ready(9, Codec::H264);
  EXPECT_EQ(readiness(proxy, 9), "Frame 9 has no required codec configuration yet");
  EXPECT_EQ(readiness(proxy, 3), "No frame state found for frame id: 3");
}

TEST(RenderProxy, DroppedRecordsAndRemoval) {
  RenderProxy proxy;
  proxy.add_frame(5, RequiredCodecConfig::H264Only);
  proxy.add_frame(6, RequiredCodecConfig::TileOnly);
  proxy.add_dropped_frame(5);
  EXPECT_EQ(proxy.size(), 2u) << "the dropped record replaces the old one";
  const auto state = proxy.frame_state(5);
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->state, State::DroppedFrame);
  EXPECT_EQ((*state)->debug(),
            "FrameState { frame_id: 5, required_codec_config: None, required_codecs: None, ready_codecs: [None, None], "
            "state: DroppedFrame }");
  // The replacement record keeps nothing of the H264Only configuration, so the frame gives the
  // same error as one that was never announced.
  EXPECT_EQ(readiness(proxy, 5), "Frame 5 has no required codec configuration yet");

  const auto removed = proxy.remove(6);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->required_codec_config, RequiredCodecConfig::TileOnly);
  // Removal hands the record out once; a second call for the same id finds nothing.
  EXPECT_FALSE(proxy.remove(6));
  EXPECT_EQ(proxy.size(), 1u);
}

TEST(RenderProxy, CodecSets) {
  EXPECT_EQ(codecs_of(RequiredCodecConfig::TileAndH264), (std::set<Codec>{Codec::Tile, Codec::H264}));
  EXPECT_EQ(codecs_of(RequiredCodecConfig::TileOnly), (std::set<Codec>{Codec::Tile}));
  EXPECT_EQ(codecs_of(RequiredCodecConfig::H264Only), (std::set<Codec>{Codec::H264}));
  EXPECT_EQ(single_codec(RequiredCodecConfig::TileOnly), Codec::Tile);
  EXPECT_EQ(single_codec(RequiredCodecConfig::H264Only), Codec::H264);
}

TEST(FPS, LogsTheRateOncePerInterval) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The lambda reads now by reference, so adding to that variable is what moves the counter's
  // clock.
  FPS fps("Shipped", std::chrono::seconds(1), [&] { return now; });
  sorvik_utils::log::ScopedCapture capture;
  fps.add(50);
  now += std::chrono::milliseconds(999);
  fps.try_log();
  EXPECT_TRUE(capture.records().empty()) << "before the interval";
  // The 50 counts from before the early try_log are still held, which gives 50 + 70 = 120 over 999
  // + 1001 ms.
  fps.add(70);
  now += std::chrono::milliseconds(1001);  // 120 counts in 2 s
  fps.try_log();
  EXPECT_EQ(capture.count("Shipped - 60 fps"), 1u);
  EXPECT_EQ(fps.counter(), 0u);
  fps.try_log();
  EXPECT_EQ(capture.records().size(), 1u) << "once per interval";

  fps.add(3);
  now += std::chrono::seconds(2);
  fps.try_log();
  // 3 counts over the 2 s since the previous log give 1.5; the 120 logged earlier no longer count.
  EXPECT_EQ(capture.count("Shipped - 1.5 fps"), 1u) << "counting starts afresh at each log";

  // Without a name the line says Unnamed. The default interval is no longer than 1 s, since one
  // second is enough for a log, and a count of zero is logged too.
  FPS unnamed(std::nullopt, std::nullopt, [&] { return now; });
  now += std::chrono::seconds(1);
  unnamed.try_log();
  EXPECT_EQ(capture.count("Unnamed - 0 fps"), 1u);
}

}  // namespace
}  // namespace sorvik_codec::render_proxy
