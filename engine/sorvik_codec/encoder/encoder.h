// Builds an encoder: every field left unset takes its default (built-in quantisation tables,
// network scheduling on a new unlimited budget, raster order, not blocking, dropping when busy,
// tiles and H.264, first frame id 0, no overlay flags). Only the frame format is required.
#pragma once

#include <optional>

#include "sorvik_codec/encoder/encoder_config.h"
#include "sorvik_codec/encoder/engine.h"

namespace sorvik_codec::encoder {

using encoder_inner::Encoder;

struct EncoderBuilder {
  std::optional<qtables::Qtable<qtables::JustInverse>> qtable;
  std::optional<SchedulerType> scheduler;
  frame::FrameFormat format;
  std::optional<LoadStyle> load_style;
  std::optional<std::uint32_t> initial_frame_id;
  std::optional<bool> blocking;
  std::optional<bool> drop_frames_when_busy;
  std::optional<render_proxy::RequiredCodecConfig> required_codec_config;
  std::uint8_t debug_overlay_flags = 0;
  encoder_inner::EncoderPlatform platform;

  explicit EncoderBuilder(frame::FrameFormat f) : format(f) {}

  EncoderBuilder& set_static_scheduling(tiles::config::FusedQuality quality) {
    scheduler = scheduler_type::Static{quality};
    return *this;
  }
  EncoderBuilder& set_network_scheduling(SharedByteBudget budget) {
    scheduler = scheduler_type::Network{std::move(budget)};
    return *this;
  }

  EncoderConfig config() const;
  Encoder build() const;
};

}  // namespace sorvik_codec::encoder
