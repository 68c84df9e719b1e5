#include "platform/videotoolbox/libavcodec_compression_sessions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

#include "platform/videotoolbox/av_handles.h"
#include "platform/videotoolbox/session_rules.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/nal_reader.h"

namespace platform::videotoolbox {
namespace {

constexpr std::string_view kLibavcodecCompressionSessionsTarget = "platform::videotoolbox::libavcodec";
constexpr std::int64_t kMinimumRate = 1000;  // x264 counts rates in whole kilobits

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The rate settings written as properties; libx264 reconfigures between frames as long as the
// rate-control mode (average rate or not, VBV or not) stays the one it was opened with.
struct Rates {
  std::int64_t average_bits = 0;  // 0: libx264's own constant-quality control
  std::int64_t limit_bytes = 0;   // 0: no VBV
  std::int32_t limit_seconds = 1;

  std::int64_t max_rate() const { return std::max(limit_bytes * 8 / limit_seconds, kMinimumRate); }
  int buffer_bits() const { return static_cast<int>(std::clamp<std::int64_t>(limit_bytes * 8, kMinimumRate, INT_MAX)); }
  std::pair<bool, bool> mode() const { return {average_bits > 0, limit_bytes > 0}; }
};

// x264 puts its version and options in a user-data SEI before the first IDR; the peer has no use
// for it, and it names the encoder on the wire.
bool is_user_data_sei(const sorvik_utils::nal_reader::NalUnit& unit) {
  constexpr unsigned kUserDataUnregistered = 5;
  if (unit.unit_type != sorvik_utils::nal_reader::NalUnitType::SupplementalEnhancementInfo) return false;
  const auto payload = unit.payload();
  unsigned type = 0;
  std::size_t i = 1;
  while (i < payload.size() && payload[i] == 0xFF) {
    type += 0xFF;
    ++i;
  }
  return i < payload.size() && type + payload[i] == kUserDataUnregistered;
}

class LibavPool : public PixelBufferPool {
 public:
  LibavPool(std::uint64_t width, std::uint64_t height) : width_(width), height_(height) {}

  std::expected<PixelBuffer, CVReturn> create_pixel_buffer() override {
    PixelBuffer buffer;
    buffer.width = width_;
    buffer.height = height_;
    buffer.bytes_per_row = pool_bytes_per_row(width_);
    {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        buffer.storage = std::move(free_.back());
        free_.pop_back();
      }
    }
    buffer.storage.resize(buffer.bytes_per_row * height_);
    return buffer;
  }

  // Takes back a submitted buffer's storage once it is converted: allocating and zeroing a fresh
  // 1080p buffer per frame costs about as much as the conversion itself.
  void recycle(std::vector<std::uint8_t> storage) {
    const std::lock_guard lock(mutex_);
    if (free_.size() < kKeptBuffers) free_.push_back(std::move(storage));
  }

 private:
  static constexpr std::size_t kKeptBuffers = 2;

  std::uint64_t width_;
  std::uint64_t height_;
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> free_;
};

class LibavSession : public CompressionSession {
 public:
  LibavSession(const AVCodec* codec, const SessionParameters& params, OutputCallback output, LibavcodecOptions options)
      : codec_(codec),
        params_(params),
        output_(std::move(output)),
        options_(std::move(options)),
        pool_(static_cast<std::uint64_t>(params.width), static_cast<std::uint64_t>(params.height)) {}

  OSStatus set_property(std::string_view key, const PropertyValue& value) override {
    namespace k = property_key;
    if (const auto status = property_write_status(key, value); status != kNoErr) return status;
    if (key == k::kProfileLevel) profile_ = profile_of_level(std::get<std::string>(value));
    if (key == k::kAverageBitRate) rates_.average_bits = std::get<std::int32_t>(value);
    if (key == k::kDataRateLimits) {
      const auto& limits = std::get<std::vector<std::int32_t>>(value);
      rates_.limit_bytes = limits[0];
      rates_.limit_seconds = limits[1];
    }
    return kNoErr;
  }

  OSStatus prepare_to_encode_frames() override { return open(); }

  PixelBufferPool* pixel_buffer_pool() override { return ctx_ ? &pool_ : nullptr; }

  OSStatus encode_frame(PixelBuffer buffer, Time presentation_time, EncodeOptions options) override {
    if (!ctx_) return kInvalidSessionErr;
    if (buffer.width != pool_width() || buffer.height != pool_height() ||
        buffer.storage.size() < buffer.bytes_per_row * buffer.height) {
      return kParameterErr;
    }
    // The profile and the rate-control mode are fixed inside an open encoder: reopen for a change.
    if (rates_.mode() != opened_mode_ || profile_ != opened_profile_) {
      if (const auto status = open(); status != kNoErr) return status;
    }
    apply_rates(*ctx_);
    if (const int rc = av_frame_make_writable(frame_.get()); rc < 0) return encode_failure("av_frame_make_writable", rc);
    const std::uint8_t* src[1] = {buffer.storage.data()};
    const int src_stride[1] = {static_cast<int>(buffer.bytes_per_row)};
    sws_scale(sws_.get(), src, src_stride, 0, params_.height, frame_->data, frame_->linesize);
    pool_.recycle(std::move(buffer.storage));
    frame_->pts = presentation_time.value;
    frame_->pict_type = options.force_key_frame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (const int rc = avcodec_send_frame(ctx_.get(), frame_.get()); rc < 0) return encode_failure("avcodec_send_frame", rc);
    for (;;) {
      const int rc = avcodec_receive_packet(ctx_.get(), packet_.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc < 0) {
        encode_failure("avcodec_receive_packet", rc);
        output_(kVideoEncoderMalfunctionErr, 0, std::nullopt);
        break;
      }
      auto sample = to_sample(*packet_);
      av_packet_unref(packet_.get());
      output_(kNoErr, 0, std::move(sample));
    }
    return kNoErr;
  }

 private:
  std::uint64_t pool_width() const { return static_cast<std::uint64_t>(params_.width); }
  std::uint64_t pool_height() const { return static_cast<std::uint64_t>(params_.height); }

  OSStatus encode_failure(std::string_view call, int rc) {
    sorvik_utils::log::error(kLibavcodecCompressionSessionsTarget, "{} failed: {}", call, av_error_text(rc));
    return kVideoEncoderMalfunctionErr;
  }

  void apply_rates(AVCodecContext& ctx) const {
    ctx.bit_rate = rates_.average_bits > 0 ? std::max(rates_.average_bits, kMinimumRate) : 0;
    ctx.rc_max_rate = rates_.limit_bytes > 0 ? rates_.max_rate() : 0;
    ctx.rc_buffer_size = rates_.limit_bytes > 0 ? rates_.buffer_bits() : 0;
  }

  // Opens (or reopens, when the rate-control mode changed) the encoder with the current settings.
  OSStatus open() {
    ctx_.reset();
    av::CodecContext ctx(avcodec_alloc_context3(codec_));
    av::Frame frame(av_frame_alloc());
    av::Packet packet(av_packet_alloc());
    if (!ctx || !frame || !packet) return kAllocationFailedErr;
    ctx->width = params_.width;
    ctx->height = params_.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 60};
    ctx->framerate = AVRational{60, 1};
    ctx->max_b_frames = 0;
    ctx->thread_count = options_.threads;
    apply_rates(*ctx);
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "preset", "ultrafast", 0);
    av_dict_set(&opts, "tune", "zerolatency", 0);
    av_dict_set(&opts, "forced-idr", "1", 0);
    // A reopened encoder must continue the stream its receiver already decodes: the decoder keeps
    // the parameter sets of its first key frame, and without this x264 fits the picture parameter
    // set's initial QP to the rate-control mode.
    av_dict_set(&opts, "x264-params", "stitchable=1", 0);
    if (!profile_.empty()) av_dict_set(&opts, "profile", profile_.c_str(), 0);
    // x264 signals the lowest profile whose tools it uses, and ultrafast turns off the ones that
    // make a stream Main or High: without them the asked profile comes out as Constrained Baseline.
    if (profile_ == "main" || profile_ == "high") av_dict_set(&opts, "coder", "cabac", 0);
    if (profile_ == "high") av_dict_set(&opts, "8x8dct", "1", 0);
    const int rc = avcodec_open2(ctx.get(), codec_, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
      sorvik_utils::log::error(kLibavcodecCompressionSessionsTarget, "avcodec_open2 failed: {}", av_error_text(rc));
      return kCouldNotCreateInstanceErr;
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = params_.width;
    frame->height = params_.height;
    if (const int frc = av_frame_get_buffer(frame.get(), 0); frc < 0) {
      sorvik_utils::log::error(kLibavcodecCompressionSessionsTarget, "av_frame_get_buffer failed: {}", av_error_text(frc));
      return kAllocationFailedErr;
    }
    if (!sws_) {
      sws_.reset(sws_getContext(params_.width, params_.height, AV_PIX_FMT_BGRA, params_.width, params_.height,
                                AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
      if (!sws_) return kAllocationFailedErr;
    }
    ctx_ = std::move(ctx);
    frame_ = std::move(frame);
    packet_ = std::move(packet);
    opened_mode_ = rates_.mode();
    opened_profile_ = profile_;
    return kNoErr;
  }

  // The packet's parameter sets go to the format description; its other units become the
  // sample's length-prefixed data.
  SampleBuffer to_sample(const AVPacket& packet) {
    using sorvik_utils::nal_reader::NalUnitType;
    SampleBuffer sample;
    BlockBuffer data;
    std::vector<std::vector<std::uint8_t>> sets;
    for (const auto& unit : sorvik_utils::nal_reader::get_nal_units({packet.data, static_cast<std::size_t>(packet.size)})) {
      const auto payload = unit.payload();
      if (payload.empty() || is_user_data_sei(unit)) continue;
      if (unit.unit_type == NalUnitType::SequenceParameterSet || unit.unit_type == NalUnitType::PictureParameterSet) {
        sets.emplace_back(payload.begin(), payload.end());
      } else {
        append_length_prefixed(data.bytes, payload);
      }
    }
    if (sets.size() >= 2) parameter_sets_ = std::move(sets);
    sample.data_buffer = std::move(data);
    sample.format_description = FormatDescription{parameter_sets_, 4};
    if ((packet.flags & AV_PKT_FLAG_KEY) == 0) sample.attachments = std::vector<SampleAttachments>{{.not_sync = true}};
    return sample;
  }

  const AVCodec* codec_;
  SessionParameters params_;
  OutputCallback output_;
  LibavcodecOptions options_;
  LibavPool pool_;
  std::string profile_;
  Rates rates_;
  std::pair<bool, bool> opened_mode_{};
  std::string opened_profile_;
  std::vector<std::vector<std::uint8_t>> parameter_sets_;
  av::CodecContext ctx_;
  av::Frame frame_;
  av::Packet packet_;
  av::Sws sws_;
};

}  // namespace

LibavcodecCompressionSessions::LibavcodecCompressionSessions(LibavcodecOptions options) : options_(std::move(options)) {
  // libx264 reports its settings at info level on every open; only failures belong in our logs.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::expected<std::unique_ptr<CompressionSession>, OSStatus> LibavcodecCompressionSessions::create(
    const SessionParameters& params, OutputCallback output) {
  const AVCodec* codec = avcodec_find_encoder_by_name(options_.encoder_name.c_str());
  if (!codec) return std::unexpected(kCouldNotFindVideoEncoderErr);
  if (const auto status = session_parameters_status(params); status != kNoErr) return std::unexpected(status);
  return std::make_unique<LibavSession>(codec, params, std::move(output), options_);
}

}  // namespace platform::videotoolbox
