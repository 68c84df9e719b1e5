/*
 * Decodes H.264 samples into BGRA images on one thread per session. Creation checks the
 * parameters, packs the parameter sets into the codec's extradata, opens the decoder and moves it
 * into the thread that the session starts. Submitting a sample only queues a job; the thread takes
 * jobs one by one, so the codec context, frame, packet and converter need no lock. The sample
 * number travels through the codec as a timestamp, which ties a picture to its sample.
 */
#include "platform/videotoolbox/libavcodec_decompression_sessions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <utility>

#include "sorvik_utils/channel.h"
#include "platform/videotoolbox/av_handles.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"

namespace platform::videotoolbox {
namespace {

constexpr std::string_view kLibavcodecDecompressionSessionsTarget = "platform::videotoolbox::libavcodec_decompression";

// The type is the low five bits of the first byte: 0x67 gives 7 (SPS) and 0x68 gives 8 (PPS). An
// empty set gives 0, which matches neither.
std::uint8_t nal_type(const std::vector<std::uint8_t>& set) { return set.empty() ? 0 : set[0] & 0x1F; }

struct Job {
  std::vector<std::uint8_t> sample;
  std::uint64_t number = 0;
};

// The decoder, its converter and the thread that owns both once the session is made.
class Decoder {
 public:
  Decoder(av::CodecContext ctx, DecompressionOutput output)
      : ctx_(std::move(ctx)), output_(std::move(output)), frame_(av_frame_alloc()), packet_(av_packet_alloc()) {}

  // The constructor cannot report a failed allocation, so create asks here before the thread
  // starts; decode uses both objects without a check.
  bool ready() const { return frame_ && packet_; }

  void decode(const Job& job) {
    // Releases the previous job's data, also after an early return; av_new_packet would overwrite
    // the reference and leak it.
    av_packet_unref(packet_.get());
    // libavcodec sizes are int and the padding is added on top, so the limit leaves room for both
    // before the cast.
    if (job.sample.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) ||
        av_new_packet(packet_.get(), static_cast<int>(job.sample.size())) < 0) {
      output_(kAllocationFailedErr, std::nullopt, job.number);
      return;
    }
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!job.sample.empty()) std::memcpy(packet_->data, job.sample.data(), job.sample.size());
    packet_->pts = static_cast<std::int64_t>(job.number);
    if (avcodec_send_packet(ctx_.get(), packet_.get()) < 0) {
      output_(kVideoDecoderBadDataErr, std::nullopt, job.number);
      return;
    }
    // One packet can yield no picture or several, so frames are taken until the decoder returns
    // nonzero.
    while (avcodec_receive_frame(ctx_.get(), frame_.get()) == 0) {
      // A picture without a timestamp is reported under the number of the job being decoded.
      const auto number = frame_->pts == AV_NOPTS_VALUE ? job.number : static_cast<std::uint64_t>(frame_->pts);
      auto image = convert();
      av_frame_unref(frame_.get());
      if (image) {
        output_(kNoErr, std::move(*image), number);
      } else {
        output_(kVideoDecoderBadDataErr, std::nullopt, number);
      }
    }
    // A slice that does not complete its picture gives nothing yet; the picture comes with the
    // sample that completes it.
  }

 private:
  std::optional<PixelBuffer> convert() {
    const int w = frame_->width, h = frame_->height;
    if (w <= 0 || h <= 0 || av_image_check_size(static_cast<unsigned>(w), static_cast<unsigned>(h), 0, nullptr) < 0) {
      return std::nullopt;
    }
    // sws_getCachedContext returns the old context if size and format still match, and otherwise
    // frees it and makes a new one. The handle must therefore give up ownership first, or it would
    // free the context a second time.
    sws_.reset(sws_getCachedContext(sws_.release(), w, h, static_cast<AVPixelFormat>(frame_->format), w, h,
                                    AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
    if (!sws_) return std::nullopt;
    PixelBuffer image;
    image.width = static_cast<std::uint64_t>(w);
    image.height = static_cast<std::uint64_t>(h);
    // Rows are packed without padding: a width of 1920 gives 7680 bytes per row.
    image.bytes_per_row = image.width * 4;
    image.storage.resize(image.bytes_per_row * image.height);
    std::uint8_t* planes[4] = {image.storage.data(), nullptr, nullptr, nullptr};
    int strides[4] = {w * 4, 0, 0, 0};
    // sws_scale returns the number of rows written; any other count than the full height is
    // treated as a failure.
    if (sws_scale(sws_.get(), frame_->data, frame_->linesize, 0, h, planes, strides) != h) return std::nullopt;
    return image;
  }

  av::CodecContext ctx_;
  DecompressionOutput output_;
  av::Frame frame_;
  av::Packet packet_;
  av::Sws sws_;
};

class Session final : public DecompressionSession {
 public:
  explicit Session(std::unique_ptr<Decoder> decoder) {
    auto [jobs, queue] = sorvik_utils::channel::unbounded<Job>();
    jobs_ = std::move(jobs);
    thread_ = sorvik_utils::thread::spawn_named(
        "VT Decompression", [decoder = std::move(decoder), queue = std::move(queue)]() mutable {
          while (auto job = queue.recv()) decoder->decode(*job);
        });
  }
  ~Session() override {
    // The sender must go before the join: the thread's loop ends only when recv yields nothing, so
    // joining first would wait forever.
    jobs_ = {};  // the thread ends once the queued samples are decoded
    (void)thread_.join();
  }

  OSStatus decode_frame(std::vector<std::uint8_t> sample, std::uint64_t sample_number) override {
    // kNoErr means queued, not decoded; a decoding error reaches only the output function.
    if (!jobs_.send(Job{std::move(sample), sample_number})) return kInvalidSessionErr;
    return kNoErr;
  }

 private:
  sorvik_utils::channel::Sender<Job> jobs_;
  sorvik_utils::thread::JoinHandle<void> thread_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> avc_configuration_record(const FormatDescription& format) {
  std::vector<const std::vector<std::uint8_t>*> sps, pps;
  for (const auto& set : format.h264_parameter_sets) {
    // Checked for every set, so an overlong one of a type that is left out also fails the record.
    if (set.size() > 0xFFFF) return std::nullopt;
    if (nal_type(set) == 7) sps.push_back(&set);
    if (nal_type(set) == 8) pps.push_back(&set);
  }
  // The SPS count has five bits and the PPS count one byte, hence 31 and 255. The first SPS needs
  // four bytes because bytes 1 to 3 are copied into the header.
  if (sps.empty() || pps.empty() || sps.size() > 31 || pps.size() > 255 || sps.front()->size() < 4) return std::nullopt;
  const auto& first = *sps.front();
  // The low two bits of 0xFF hold the length size minus one, so 3 means 4-byte lengths. One SPS
  // makes the last byte 0xE1. With a 10-byte SPS and a 4-byte PPS the record has 6 + 12 + 1 + 6 =
  // 25 bytes.
  std::vector<std::uint8_t> record = {1, first[1], first[2], first[3], 0xFF,
                                      static_cast<std::uint8_t>(0xE0 | sps.size())};
  auto append = [&](const std::vector<std::uint8_t>& set) {
    record.push_back(static_cast<std::uint8_t>(set.size() >> 8));
    record.push_back(static_cast<std::uint8_t>(set.size() & 0xFF));
    record.insert(record.end(), set.begin(), set.end());
  };
  for (const auto* s : sps) append(*s);
  record.push_back(static_cast<std::uint8_t>(pps.size()));
  for (const auto* p : pps) append(*p);
  return record;
}

OSStatus decompression_parameters_status(const DecompressionParameters& params) {
  if (params.pixel_format != kPixelFormat32BGRA || params.format.nal_unit_header_length != 4 ||
      !avc_configuration_record(params.format)) {
    return kVideoDecoderBadDataErr;
  }
  return kNoErr;
}

std::expected<std::unique_ptr<DecompressionSession>, OSStatus> LibavcodecDecompressionSessions::create(
    const DecompressionParameters& params, DecompressionOutput output) {
  if (const auto status = decompression_parameters_status(params); status != kNoErr) return std::unexpected(status);
  // Dereferenced below without a check, because the status check above has already built the same
  // record successfully.
  const auto record = avc_configuration_record(params.format);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return std::unexpected(kCouldNotFindVideoDecoderErr);
  av::CodecContext ctx(avcodec_alloc_context3(codec));
  if (!ctx) return std::unexpected(kAllocationFailedErr);
  // The context frees its extradata with libavutil's allocator, so the memory must come from
  // there. The zeroed padding is needed because libavcodec's bit readers may read past the end.
  ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(record->size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!ctx->extradata) return std::unexpected(kAllocationFailedErr);
  std::memcpy(ctx->extradata, record->data(), record->size());
  ctx->extradata_size = static_cast<int>(record->size());
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Each sample is one slice: a picture ends with its last macroblock row, not with a packet.
  ctx->flags2 |= AV_CODEC_FLAG2_CHUNKS;
  // Frame threads would hold pictures back, so decoding stays on the session's own thread.
  ctx->thread_count = 1;
  ctx->thread_type = 0;
  if (const int rc = avcodec_open2(ctx.get(), codec, nullptr); rc < 0) {
    sorvik_utils::log::debug(kLibavcodecDecompressionSessionsTarget, "the h264 decoder refused the parameter sets ({})", rc);
    return std::unexpected(kVideoDecoderBadDataErr);
  }
  auto decoder = std::make_unique<Decoder>(std::move(ctx), std::move(output));
  if (!decoder->ready()) return std::unexpected(kAllocationFailedErr);
  return std::make_unique<Session>(std::move(decoder));
}

}  // namespace platform::videotoolbox
