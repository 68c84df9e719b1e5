/*
 * Wraps one H.264 compression session for BGRA frames and turns its callback into a queue that can
 * be waited on. create configures the session and then gives its callback the queue's sender.
 * After that encode_frame submits pixels and try_consume_encoded_frame takes the outcome, sorting
 * platform errors into the kinds the caller acts on. Data rates are set separately from a byte
 * budget.
 */
#include "sorvik_codec/video_encoder/apple.h"

#include <algorithm>
#include <limits>

#include "sorvik_utils/log.h"

namespace sorvik_codec::video_encoder::apple {
namespace {

constexpr std::string_view kTarget = "sorvik_codec::video_encoder::apple";
constexpr std::size_t kResultQueue = 4;
constexpr std::uint64_t kPercent = 70;

using apple_api::video_toolbox::compression_types::CompressionProfileLevel;
using apple_api::video_toolbox::compression_types::CompressionProperty;

// The input is unsigned, so only the upper bound needs a check.
std::int32_t clamp_to_i32(std::uint64_t value) {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

DataRates DataRates::for_budget(std::uint64_t bytes_per_second) {
  DataRates rates;
  // Multiplying before dividing keeps the percentage from becoming 0 in integer arithmetic. A
  // budget of 1,000,000 bytes gives 700,000 average bytes, 5,600,000 bits and a limit of 1,000,000
  // bytes.
  rates.average_bytes = bytes_per_second * kPercent / 100;
  rates.average_bits = rates.average_bytes * 8;
  // Clamped rather than truncated: budgets above ~383 MB/s would otherwise turn negative.
  rates.average_bits_setting = clamp_to_i32(rates.average_bits);
  rates.limit_bytes = clamp_to_i32(bytes_per_second);
  return rates;
}

std::expected<AppleEncoder, AppleError> AppleEncoder::create(const frame::FrameFormat& format,
                                                             platform::videotoolbox::CompressionSessions& sessions) {
  auto session = apple_api::video_toolbox::compression::CompressionSession::create(
      sessions, format.width, format.height, platform::videotoolbox::kPixelFormat32BGRA);
  if (!session) return std::unexpected(session.error());
  if (auto set = session->set_bool_property(CompressionProperty::RealTime, true); !set) return std::unexpected(set.error());
  // Without reordering the encoder need not hold a frame back for a later one, so a caller can
  // wait for each result before submitting the next frame.
  if (auto set = session->set_bool_property(CompressionProperty::AllowFrameReordering, false); !set) {
    return std::unexpected(set.error());
  }
  if (auto set = session->set_profile_level(CompressionProperty::ProfileLevel, CompressionProfileLevel::H264_Main_AutoLevel);
      !set) {
    return std::unexpected(set.error());
  }
  auto [sender, receiver] = sorvik_utils::channel::bounded<Result>(kResultQueue);
  // The callback takes over the sender, so the queue disconnects once the callback is destroyed;
  // try_consume_encoded_frame reports that as RecvDisconnected.
  session->set_callback([sender = std::move(sender)](Result result) { encode_callback(sender, std::move(result)); });
  return AppleEncoder(std::move(receiver), std::move(*session));
}

std::expected<void, VideoEncoderError> AppleEncoder::encode_frame(const frame::FrameFormat& format,
                                                                  std::span<const std::uint8_t> pixels) {
  if (auto encoded = session_.encode(format.width, format.height, format.bytes_per_row, pixels); !encoded) {
    return std::unexpected(VideoEncoderError::internal_api_error(encoded.error()));
  }
  return {};
}

std::expected<void, AppleError> AppleEncoder::set_encoder_data_rates(std::uint64_t bytes_per_second) {
  const auto rates = DataRates::for_budget(bytes_per_second);
  sorvik_utils::log::debug(kTarget, "Setting avg bit rate to {} bytes ({} bits) adjusted with {}% of {}",
                           rates.average_bytes, rates.average_bits, kPercent, bytes_per_second);
  // A failure here returns before the byte limit is touched.
  if (auto set = session_.set_soft_limit_avg_bitrate(rates.average_bits_setting); !set) return set;
  // The limit counts over a window of 1.0 second, which leaves room for bursts above the 70%
  // average.
  return session_.set_data_limits(rates.limit_bytes, 1.0F);
}

void AppleEncoder::encode_callback(const sorvik_utils::channel::Sender<Result>& sender, Result result) {
  if (auto sent = sender.send(std::move(result)); !sent) {
    sorvik_utils::log::error(kTarget, "Failed to send on video encoder output channel - {}", sent.error().message());
  }
}

std::expected<std::vector<std::uint8_t>, VideoEncoderError> AppleEncoder::try_consume_encoded_frame() {
  // Blocks until a result arrives, despite the method's name, so it belongs after a successful
  // encode_frame.
  auto received = results_.recv();
  if (!received) return std::unexpected(VideoEncoderError::Kind::RecvDisconnected);
  if (*received) return std::move(**received);
  const auto& error = received->error();
  // Tested before the finer kinds, so that an error which ends the encoder's use is not reported
  // as a mere drop.
  if (error.is_non_recoverable()) return std::unexpected(VideoEncoderError::Kind::NonRecoverable);
  if (const auto* processor = std::get_if<apple_api::video_toolbox::CompressedFrameProcessorError>(&error.value());
      processor && processor->kind() == apple_api::video_toolbox::CompressedFrameProcessorError::Kind::DroppedFrame) {
    return std::unexpected(VideoEncoderError::Kind::DroppedFrame);
  }
  return std::unexpected(VideoEncoderError::internal_api_error(error));
}

}  // namespace sorvik_codec::video_encoder::apple
