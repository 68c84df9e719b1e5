// An encoder's output messages fed, as they come, to a decoder, all through the exported C
// functions: the decoded picture must match the source, and each render marker must announce
// exactly one picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "apple_api/test_support/test_pattern.h"
#include "sorvik/qxcodec.h"
#include "sorvik_codec_capi/handles.h"  // only to release the receiver, which C callers never do

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr size_t kWidth = 384, kHeight = 256;  // 6 × 4 tiles
constexpr size_t kColumns = kWidth / 64, kRows = kHeight / 64;

// PSNR over the colour channels of one 64 × 64 tile.
double tile_psnr(const Bytes& decoded, size_t decoded_bpr, const Bytes& source, size_t tx, size_t ty) {
  double sum = 0;
  for (size_t y = ty * 64; y < ty * 64 + 64; ++y) {
    for (size_t x = tx * 64; x < tx * 64 + 64; ++x) {
      for (size_t ch = 0; ch < 3; ++ch) {
        const double d = double(decoded[y * decoded_bpr + x * 4 + ch]) - double(source[y * kWidth * 4 + x * 4 + ch]);
        sum += d * d;
      }
    }
  }
  const double mse = sum / (64.0 * 64.0 * 3.0);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A stream segment opens with its frame id, big-endian; render markers carry id 0.
uint32_t segment_frame_id(const uint8_t* data, size_t length) {
  if (length < 4) return 0;
  return uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | uint32_t{data[3]};
}

struct CountingViewer {
  FrameFormat format;
  Bytes picture;
  int announced = 0;
  static void on_ready(qxcodec_decoder_t* decoder, void* self) {
    auto* v = static_cast<CountingViewer*>(self);
    ++v->announced;
    v->picture.assign(v->format.bytes_per_row * ((v->format.height + 63) / 64 * 64), 0);
    qxcodec_decoder_copy_to_target(decoder, v->picture.data(), &v->format);
  }
};

struct Traffic {
  std::set<std::pair<size_t, size_t>> tiles;  // (column, row) sent as compressed tiles
  size_t h264_segments = 0;
  size_t markers = 0;
  int announced_before_last_marker = 0;
};

// Submits `frames` frames of the test pattern, every tile dirty, and moves each output message to
// the decoder as it arrives until every frame's render marker (two segments) has gone through.
Traffic loop_back(Encoder* encoder, qxcodec_decoder_t* decoder, const CountingViewer& viewer, int frames) {
  Traffic traffic;
  const FrameFormat source = qxcodec_frame_format_new(kWidth, kHeight, false);
  const Bytes pixels = apple_api::test_support::test_pattern(kWidth, kHeight, 0);
  std::vector<uint32_t> dirty(kColumns * kRows, 1);
  // Submission waits while the output is full, as it does behind a slow link, so it runs beside
  // the reader: with few processors the output holds less than the frames' messages.
  std::thread submitter([&] {
    for (int i = 0; i < frames; ++i) {
      EXPECT_EQ(qxcodec_encoder_submit_frame_from_subrect(encoder, pixels.data(), &source, kColumns, kRows,
                                                          dirty.data(), 0, 0, kWidth, kHeight, nullptr),
                0);
    }
  });
  const OutputMessageReceiver* rx = qxcodec_encoder_get_output_receiver(encoder);
  size_t marker_segments = 0;
  while (marker_segments < 2 * static_cast<size_t>(frames)) {
    OutputMessage m = qxcodec_output_message_receiver_get_message(rx);
    const uint8_t* data = qxcodec_output_message_get_data(&m);
    const size_t length = qxcodec_output_message_get_length(&m);
    if (m.kind == TileBytes) {
      const uint32_t id = qxcodec_output_message_get_message_id(&m);
      traffic.tiles.emplace((id >> 8) & 0xFF, id & 0xFF);
      qxcodec_decoder_push_tiles(decoder, &data, &length, 1);
    } else if (m.kind == H264Bytes) {
      if (segment_frame_id(data, length) == 0) {
        ++marker_segments;
        if (marker_segments == 2 * static_cast<size_t>(frames) - 1) traffic.announced_before_last_marker = viewer.announced;
      } else {
        ++traffic.h264_segments;
      }
      SorvikResult r = qxcodec_decoder_push_stream_message(decoder, data, length);
      EXPECT_EQ(r.code, 0) << (r.msg ? r.msg : "");
      sorvik_string_free(r.msg);
    } else {
      ADD_FAILURE() << "output ended with kind " << m.kind;
      qxcodec_output_message_free_internals(&m);
      break;
    }
    qxcodec_output_message_free_internals(&m);
  }
  submitter.join();
  traffic.markers = marker_segments / 2;
  delete rx;
  return traffic;
}

TEST(Loopback, EncodedMessagesDecodeBackToThePicture) {
  struct Case {
    const char* name;
    uint32_t mode;  // 0 tiles and H.264 (libx264 through libavcodec), 1 tiles only
    size_t budget;  // bytes per second
    int frames;
    double tile_floor;  // for tiles that came as compressed tiles
    bool expect_h264;
  };
  const Case cases[] = {
      {"tiles only, ample budget", 1, 50'000'000, 1, 38.0, false},
      {"tiles only, several frames", 1, 50'000'000, 3, 38.0, false},
      {"tiles and H.264, tight budget", 0, 20'000, 2, 30.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameFormat format = qxcodec_frame_format_new(kWidth, kHeight, true);
    Encoder* encoder = qxcodec_encoder_new(&format, nullptr, c.mode, 0, true, false, c.budget, 0, 0);
    ASSERT_NE(encoder, nullptr);
    qxcodec_decoder_t* decoder = qxcodec_decoder_new(&format, nullptr, 0, true);
    ASSERT_NE(decoder, nullptr);
    CountingViewer viewer{format, {}, 0};
    qxcodec_decoder_set_callback(decoder, CountingViewer::on_ready, &viewer);

    const Traffic traffic = loop_back(encoder, decoder, viewer, c.frames);
    EXPECT_EQ(traffic.markers, static_cast<size_t>(c.frames));
    EXPECT_EQ(viewer.announced, c.frames);  // once per marker
    EXPECT_EQ(traffic.announced_before_last_marker, c.frames - 1);
    EXPECT_EQ(traffic.h264_segments > 0, c.expect_h264);
    // Without H.264 every tile comes as a compressed tile; with it, H.264 carries some.
    EXPECT_EQ(traffic.tiles.size() < kColumns * kRows, c.expect_h264);
    ASSERT_FALSE(viewer.picture.empty());

    const Bytes source = apple_api::test_support::test_pattern(kWidth, kHeight, 0);
    for (size_t ty = 0; ty < kRows; ++ty) {
      for (size_t tx = 0; tx < kColumns; ++tx) {
        const bool as_tile = traffic.tiles.contains({tx, ty});
        const double p = tile_psnr(viewer.picture, format.bytes_per_row, source, tx, ty);
        EXPECT_GT(p, as_tile ? c.tile_floor : 35.0) << "tile (" << tx << ", " << ty << ")"
                                                    << (as_tile ? " as a tile" : " by H.264");
      }
    }
    qxcodec_decoder_free(decoder);
    qxcodec_encoder_free(encoder);
  }
}

}  // namespace
