// Input: a first byte choosing the frame buffer (bit 0: 800×600 unaligned, else 640×384
// aligned), the mode (bit 1: legacy) and the overlay flags (bits 2–5); then messages, each behind a
// 2-byte little-endian length whose top bit marks a compressed tile. Tiles gather into a batch that
// is pushed before the next stream segment and at the end. Every submitted H.264 frame decodes at
// once to one fixed 720×480 picture: wider and shorter than one buffer, smaller than the other.
#include <chrono>
#include <expected>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "../quiet_logs.h"
#include "../require.h"
#include "../threads_settled.h"
#include "platform/videotoolbox/decompression_session.h"
#include "sorvik_codec/decoder/decoder.h"

namespace {

namespace vt = platform::videotoolbox;
using sorvik_codec::frame::FrameFormat;
using sorvik_fuzz::require;
using sorvik_fuzz::thread_count;

class AnsweringSession : public vt::DecompressionSession {
 public:
  explicit AnsweringSession(vt::DecompressionOutput output) : output_(std::move(output)) {}
  vt::OSStatus decode_frame(std::vector<std::uint8_t>, std::uint64_t sample_number) override {
    static const vt::PixelBuffer picture = [] {
      vt::PixelBuffer p{720, 480, 2880, std::vector<std::uint8_t>(2880u * 480)};
      for (std::size_t i = 0; i < p.storage.size(); ++i) p.storage[i] = static_cast<std::uint8_t>(i * 7);
      return p;
    }();
    output_(vt::kNoErr, picture, sample_number);
    return vt::kNoErr;
  }

 private:
  vt::DecompressionOutput output_;
};

class AnsweringSessions : public vt::DecompressionSessions {
 public:
  std::expected<std::unique_ptr<vt::DecompressionSession>, vt::OSStatus> create(const vt::DecompressionParameters&,
                                                                              vt::DecompressionOutput output) override {
    return std::make_unique<AnsweringSession>(std::move(output));
  }
};

void run(const std::uint8_t* data, std::size_t size) {
  static AnsweringSessions sessions;
  static const auto tables = sorvik_codec::qtables::Qtable<sorvik_codec::qtables::JustInverse>::builtin();
  const auto format = (data[0] & 1) != 0 ? FrameFormat::bgra(800, 600, false) : FrameFormat::bgra(640, 384, true);
  const bool legacy = (data[0] & 2) != 0;
  const sorvik_codec::tiles::debug_tile_util::DebugOverlayConfig overlay{static_cast<std::uint8_t>((data[0] >> 2) & 0x0F)};

  // Answers are queued before the wait begins; a refused submission would otherwise wait out the
  // whole limit.
  sorvik_codec::decoder::Decoder decoder(format, tables, overlay, !legacy, sessions,
                                         sorvik_codec::decoder::DecoderSettings{.decode_timeout = std::chrono::milliseconds(5)});
  decoder.set_num_threads(2);
  std::uint32_t last_rendered = 0;
  decoder.set_callback(
      [&last_rendered, legacy](sorvik_codec::decoder::Decoder& d, void*) {
        // Without the legacy end-of-frame tiles only a newer render marker calls back.
        const auto id = d.last_rendered_frame_id();
        require(legacy ? id >= last_rendered : id > last_rendered, "a callback never announces an older frame");
        last_rendered = id;
      },
      nullptr);

  std::vector<sorvik_codec::tiles::compressed_tile::CompressedTile> batch;
  std::size_t pos = 1;
  while (pos + 2 <= size) {
    const std::size_t word = data[pos] | static_cast<std::size_t>(data[pos + 1]) << 8;
    pos += 2;
    const std::size_t len = word & 0x7FFF;
    const std::size_t take = len < size - pos ? len : size - pos;
    if ((word & 0x8000) != 0) {
      batch.push_back(sorvik_codec::tiles::compressed_tile::CompressedTile::copy_of({data + pos, take}));
    } else {
      if (!batch.empty()) decoder.push_tiles(std::move(batch));
      batch.clear();
      auto result = decoder.process_h264_segment(sorvik_codec::h264::H264EncodedFrameBytesSegment::copy_of({data + pos, take}));
      require(result.has_value(), "a decoder that always answers reports no error");
    }
    pos += take;
  }
  if (!batch.empty()) decoder.push_tiles(std::move(batch));
  require(decoder.image_buffer().size() == format.total_size(), "the frame buffer keeps its size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  if (size == 0) return 0;
  const std::size_t threads = thread_count();
  run(data, size);
  // The decoder joins its workers when it is released.
  sorvik_fuzz::wait_for_threads(threads, "the decoder's workers end after it is released");
  return 0;
}
