/*
 * Resolves the builder's optional fields into a complete EncoderConfig and constructs an Encoder
 * from it, leaving the builder unchanged so that it can build again.
 */
#include "sorvik_codec/encoder/encoder.h"

namespace sorvik_codec::encoder {

EncoderConfig EncoderBuilder::config() const {
  EncoderConfig config;
  config.blocking = blocking.value_or(false);
  config.drop_frames_when_busy = drop_frames_when_busy.value_or(true);
  config.load_style = load_style.value_or(LoadStyle{Raster{}});
  config.required_codec_config = required_codec_config.value_or(render_proxy::RequiredCodecConfig::TileAndH264);
  config.scheduler = scheduler.value_or(SchedulerType{scheduler_type::Network{}});
  config.initial_frame_id = initial_frame_id.value_or(0);
  config.debug_overlay = tiles::debug_tile_util::DebugOverlayConfig{debug_overlay_flags};
  return config;
}

Encoder EncoderBuilder::build() const {
  // The quantisation table, format and platform are passed beside the configuration because
  // EncoderConfig does not carry them.
  return Encoder(format, qtable ? *qtable : qtables::Qtable<qtables::JustInverse>::builtin(), config(), platform);
}

}  // namespace sorvik_codec::encoder
