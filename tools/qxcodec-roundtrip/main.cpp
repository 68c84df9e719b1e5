// qxcodec-roundtrip: encodes one picture (a PNG file, or one frame of the X display) through the
// exported qxcodec C functions, feeds every output message to a decoder, and reports what went over
// the wire and how close the decoded picture is to the source.
#include <png.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coregraphics/display_list.h"
#include "platform/coregraphics/display_stream.h"
#include "sorvik/qxcodec.h"
#include "sorvik_codec_capi/handles.h"  // only to release the receiver at the end
#include "sorvik_utils/images/macos.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Printed to stdout with exit code 0 for --help, and to stderr with exit code 2 for arguments that
// main cannot use.
constexpr const char* kUsage =
    "usage: qxcodec-roundtrip (PICTURE.png | --capture) [--mode TileOnly|TileAndH264|H264Only]\n"
    "                         [--budget BYTES_PER_SECOND] [--out DECODED.png]\n";

// A tightly packed BGRA picture.
struct Picture {
  // Rows follow each other without padding, so pixel (x, y) starts at byte (y * width + x) * 4 of
  // `pixels`.
  std::size_t width = 0;
  std::size_t height = 0;
  Bytes pixels;
};

std::optional<Picture> load_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    std::fprintf(stderr, "qxcodec-roundtrip: cannot read %s: %s\n", path.c_str(), image.message);
    return std::nullopt;
  }
  // Set between the two libpng calls: the first reads the header, and the second converts whatever
  // the file holds to this layout. PNG_IMAGE_SIZE depends on the format too, so the buffer is
  // sized only after this; a 100x50 picture gets 20000 bytes.
  image.format = PNG_FORMAT_BGRA;
  Picture p{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 tells libpng that the rows are tightly packed, as Picture needs. No
  // background colour is passed because the alpha channel is kept.
  if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "qxcodec-roundtrip: cannot decode %s: %s\n", path.c_str(), image.message);
    png_image_free(&image);
    return std::nullopt;
  }
  return p;
}

// The first complete frame of the main display of the X display named by DISPLAY.
std::optional<Picture> capture_display() {
  namespace cg = platform::coregraphics;
  auto displays = cg::system_display_list();
  if (!displays || displays->connection_error()) {
    std::fprintf(stderr, "qxcodec-roundtrip: cannot reach the X display (is DISPLAY set?)\n");
    return std::nullopt;
  }
  const cg::DisplayId id = displays->main_display_id();
  cg::DisplayStreamConfig config;
  config.display = id;
  config.source_rect = displays->bounds(id);
  config.output_width = displays->pixels_wide(id);
  config.output_height = displays->pixels_high(id);
  config.show_cursor = false;
  config.queue_label = "qxcodec-roundtrip capture";
  if (config.output_width == 0 || config.output_height == 0) {
    std::fprintf(stderr, "qxcodec-roundtrip: the main display has no size\n");
    return std::nullopt;
  }

  // The callback below holds these three by reference from the stream's thread. They are declared
  // before `stream`, so they outlive it on every return path.
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<Picture> picture;
  auto stream = cg::system_display_stream_factory()->create(
      config, [&](cg::FrameStatus status, std::shared_ptr<platform::iosurface::FrameBuffer> frame) {
        if (status != cg::FrameStatus::Complete || !frame) return;
        const std::lock_guard lock(mutex);
        // The first complete frame wins. Later ones are dropped, so the picture cannot change once
        // the waiting thread has been woken.
        if (picture) return;
        Picture p{frame->width(), frame->height(), Bytes(frame->width() * frame->height() * 4)};
        // Copied row by row through row(y), so that the result is packed even if the frame's own
        // rows carry padding.
        for (std::size_t y = 0; y < p.height; ++y) std::memcpy(&p.pixels[y * p.width * 4], frame->row(y), p.width * 4);
        picture = std::move(p);
        arrived.notify_all();
      });
  if (!stream || !stream->start()) {
    std::fprintf(stderr, "qxcodec-roundtrip: cannot capture the main display\n");
    return std::nullopt;
  }
  {
    std::unique_lock lock(mutex);
    // The predicate covers a frame that came before the wait began as well as spurious wakeups.
    // The result is not needed, since an empty `picture` already tells of the timeout.
    arrived.wait_for(lock, std::chrono::seconds(5), [&] { return picture.has_value(); });
  }
  stream->stop();
  stream.reset();  // joins the stream's thread before `picture` is read unguarded
  if (!picture) std::fprintf(stderr, "qxcodec-roundtrip: no frame came from the display in 5 s\n");
  return picture;
}

// A stream segment opens with its frame id, big-endian; render markers carry id 0.
std::uint32_t segment_frame_id(const std::uint8_t* data, std::size_t length) {
  // Fewer than four bytes cannot hold an id; the 0 returned makes round_trip count such a segment
  // as a marker one. For a full header, bytes 00 00 01 02 give 258.
  if (length < 4) return 0;
  return std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 | std::uint32_t{data[2]} << 8 |
         std::uint32_t{data[3]};
}

// Collects what the decoder produces. main registers on_ready with this object's address, so the
// object must stay in place for as long as the decoder may call back. An empty `picture` means
// that no frame was decoded.
struct Decoded {
  FrameFormat format;
  Bytes picture;
  std::size_t frames = 0;
  static void on_ready(qxcodec_decoder_t* decoder, void* self) {
    auto* d = static_cast<Decoded*>(self);
    ++d->frames;
    // The buffer has whole 64-pixel tile rows: a height of 1080 gives (1080 + 63) / 64 = 17 tile
    // rows, or 1088 pixel rows. Without the rounding the last tile row would have no room for its
    // full height. A later frame replaces the earlier one.
    d->picture.assign(d->format.bytes_per_row * ((d->format.height + 63) / 64 * 64), 0);
    qxcodec_decoder_copy_to_target(decoder, d->picture.data(), &d->format);
  }
};

// Filled by round_trip and printed by main. The byte counts add up the lengths of the messages as
// the encoder hands them out.
struct Traffic {
  // A set, so several messages with the same id count as one tile, while tile_bytes still grows
  // with each of them.
  std::set<std::uint32_t> tiles;  // message ids of the compressed tiles sent
  std::size_t tile_bytes = 0;
  std::size_t h264_bytes = 0;
  std::size_t marker_bytes = 0;
  std::size_t markers = 0;
  bool failed = false;
};

// Compares the three colour channels and skips alpha. The source is packed but the decoded rows
// are `decoded_bpr` bytes apart, hence the two index formulas. Rows below the source's height are
// not read.
double psnr(const Picture& source, const Bytes& decoded, std::size_t decoded_bpr) {
  double sum = 0;
  for (std::size_t y = 0; y < source.height; ++y) {
    for (std::size_t x = 0; x < source.width; ++x) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const double d =
            double(decoded[y * decoded_bpr + x * 4 + ch]) - double(source.pixels[(y * source.width + x) * 4 + ch]);
        sum += d * d;
      }
    }
  }
  const double mse = sum / double(source.width * source.height * 3);
  // Identical pictures would divide by zero, so they report a fixed 99 dB. If every channel is off
  // by 1, mse is 1 and the result is about 48.13 dB.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The names are case-sensitive, and the numbers go unchanged to qxcodec_encoder_new. main starts
// from 0, so TileAndH264 is the default.
std::optional<std::uint32_t> parse_mode(std::string_view text) {
  if (text == "TileAndH264") return 0;
  if (text == "TileOnly") return 1;
  if (text == "H264Only") return 2;
  return std::nullopt;
}

std::optional<std::size_t> parse_budget(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // errno catches overflow, `end == text` catches text without digits, and `*end` catches trailing
  // characters, as in "5k". The minus sign needs its own test because strtoull accepts it and
  // wraps the value round to a huge one.
  if (errno != 0 || end == text || *end != '\0' || value == 0 || text[0] == '-') return std::nullopt;
  return static_cast<std::size_t>(value);
}

// Encodes `source` once with every tile dirty and feeds the decoder until the frame's render
// marker (two segments) has gone through.
Traffic round_trip(Encoder* encoder, qxcodec_decoder_t* decoder, const Picture& source) {
  Traffic traffic;
  const FrameFormat format = qxcodec_frame_format_new(source.width, source.height, false);
  // Rounded up so that partial tiles at the right and bottom edges count: 1920x1080 gives 30
  // columns and 17 rows, hence 510 dirty flags.
  const auto columns = static_cast<std::uint32_t>((source.width + 63) / 64);
  const auto rows = static_cast<std::uint32_t>((source.height + 63) / 64);
  std::vector<std::uint32_t> dirty(std::size_t{columns} * rows, 1);
  const std::int32_t code = qxcodec_encoder_submit_frame_from_subrect(
      encoder, source.pixels.data(), &format, columns, rows, dirty.data(), 0, 0, source.width, source.height, nullptr);
  if (code != 0) {
    std::fprintf(stderr, "qxcodec-roundtrip: the encoder refused the picture (code %d)\n", code);
    traffic.failed = true;
    return traffic;
  }
  // Fetched only after the submit succeeded, so the early return above has nothing to release. It
  // is deleted once the loop ends.
  OutputMessageReceiver* rx = qxcodec_encoder_get_output_receiver(encoder);
  std::size_t marker_segments = 0;
  // There is no time limit here: the loop ends after two segments with id 0, or at a message that
  // is neither tiles nor H.264. A segment the decoder refuses sets `failed`, but the remaining
  // messages are still taken.
  while (marker_segments < 2) {
    OutputMessage m = qxcodec_output_message_receiver_get_message(rx);
    const std::uint8_t* data = qxcodec_output_message_get_data(&m);
    const std::size_t length = qxcodec_output_message_get_length(&m);
    if (m.kind == TileBytes) {
      traffic.tiles.insert(qxcodec_output_message_get_message_id(&m));
      traffic.tile_bytes += length;
      // The call takes arrays of pointers and lengths; the addresses of the two locals serve as
      // arrays of one element.
      qxcodec_decoder_push_tiles(decoder, &data, &length, 1);
    } else if (m.kind == H264Bytes) {
      if (segment_frame_id(data, length) == 0) {
        ++marker_segments;
        traffic.marker_bytes += length;
      } else {
        traffic.h264_bytes += length;
      }
      // Marker segments go to the decoder as well; the id only decides which byte count they are
      // added to.
      const SorvikResult r = qxcodec_decoder_push_stream_message(decoder, data, length);
      if (r.code != 0) {
        std::fprintf(stderr, "qxcodec-roundtrip: the decoder refused a segment (%d): %s\n", r.code,
                     r.msg ? r.msg : "");
        traffic.failed = true;
      }
      // Released on success and failure alike, and only after the text has been printed.
      sorvik_string_free(r.msg);
    } else {
      std::fprintf(stderr, "qxcodec-roundtrip: the encoder stopped (message kind %d)\n", static_cast<int>(m.kind));
      // The break skips the release at the end of the loop body, so this message is released here.
      qxcodec_output_message_free_internals(&m);
      traffic.failed = true;
      break;
    }
    qxcodec_output_message_free_internals(&m);
  }
  traffic.markers = marker_segments / 2;
  delete rx;
  return traffic;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> input;
  bool capture = false;
  std::uint32_t mode = 0;
  std::size_t budget = 50'000'000;
  std::optional<std::string> out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--capture") {
      capture = true;
    } else if (arg == "--mode" && has_value) {
      const auto m = parse_mode(argv[++i]);
      if (!m) {
        std::fprintf(stderr, "qxcodec-roundtrip: unknown mode %s\n%s", argv[i], kUsage);
        return 2;
      }
      mode = *m;
    } else if (arg == "--budget" && has_value) {
      const auto b = parse_budget(argv[++i]);
      if (!b) {
        std::fprintf(stderr, "qxcodec-roundtrip: the budget must be a positive number of bytes per second\n%s",
                     kUsage);
        return 2;
      }
      budget = *b;
    } else if (arg == "--out" && has_value) {
      out = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!arg.starts_with("-") && !input) {
      input = std::string(arg);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // Equal means both sources were given or neither; exactly one is required.
  if (capture == input.has_value()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  const std::optional<Picture> source = capture ? capture_display() : load_png(*input);
  if (!source) return 1;

  // The encoder and decoder are both created from this format, and its bytes_per_row is also the
  // stride for the decoded buffer, the PSNR and the saved PNG. These have to agree.
  const FrameFormat format = qxcodec_frame_format_new(source->width, source->height, true);
  Encoder* encoder = qxcodec_encoder_new(&format, nullptr, mode, 0, true, false, budget, 0, 0);
  if (encoder == nullptr) {
    std::fprintf(stderr, "qxcodec-roundtrip: no encoder for a %zux%zu picture\n", source->width, source->height);
    return 1;
  }
  qxcodec_decoder_t* decoder = qxcodec_decoder_new(&format, nullptr, 0, true);
  if (decoder == nullptr) {
    std::fprintf(stderr, "qxcodec-roundtrip: no decoder for a %zux%zu picture\n", source->width, source->height);
    qxcodec_encoder_free(encoder);
    return 1;
  }
  Decoded decoded{format, {}, 0};
  // Registered before any message is pushed, so that no finished frame goes unnoticed.
  qxcodec_decoder_set_callback(decoder, Decoded::on_ready, &decoded);

  const Traffic traffic = round_trip(encoder, decoder, *source);
  qxcodec_encoder_free(encoder);
  // The decoder holds the address of `decoded`, so it is freed while that object still exists and
  // before its results are read.
  qxcodec_decoder_free(decoder);
  // round_trip has already printed the reason when `failed` is set; only a missing picture still
  // needs a message here.
  if (traffic.failed || decoded.picture.empty()) {
    if (decoded.picture.empty()) std::fprintf(stderr, "qxcodec-roundtrip: no picture was decoded\n");
    return 1;
  }

  std::printf("size:    %zux%zu (%zux%zu tiles)\n", source->width, source->height, (source->width + 63) / 64,
              (source->height + 63) / 64);
  std::printf("frames:  %zu\n", decoded.frames);
  std::printf("tiles:   %zu\n", traffic.tiles.size());
  std::printf("bytes:   tiles %zu, H.264 %zu, markers %zu, total %zu\n", traffic.tile_bytes, traffic.h264_bytes,
              traffic.marker_bytes, traffic.tile_bytes + traffic.h264_bytes + traffic.marker_bytes);
  std::printf("PSNR:    %.2f dB\n", psnr(*source, decoded.picture, format.bytes_per_row));
  if (out) {
    std::error_code ignored;
    std::filesystem::remove(*out, ignored);  // save_png only logs a failure: tell it by the file's absence
    // The source's real height is passed, although the buffer goes on to a multiple of 64 rows.
    sorvik_utils::images::macos::save_png(*out, source->width, source->height, format.bytes_per_row, decoded.picture);
    if (!std::filesystem::exists(*out)) {
      std::fprintf(stderr, "qxcodec-roundtrip: cannot write %s\n", out->c_str());
      return 1;
    }
    std::printf("decoded: %s\n", out->c_str());
  }
  return 0;
}
