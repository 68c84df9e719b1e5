/*
 * Owns a codec decoder and the pixel buffer its finished pictures are copied into. Tiles and
 * stream segments are pushed in, and the decoder reports a ready picture through a callback, which
 * copies it out, counts it, marks it unsaved and, when a tally is set, records its lag. The
 * format, the decoder and the buffer have to agree on the size, so a resize renews all three.
 */
#include "video_picture.h"

#include "sorvik_utils/images/macos.h"

namespace tablet_sim {

namespace {

// The buffer an aligned format's picture is copied into: whole tiles of rows.
std::size_t buffer_size(const FrameFormat& format) { return format.bytes_per_row * ((format.height + 63) / 64 * 64); }

}  // namespace

std::unique_ptr<VideoPicture> VideoPicture::create(std::size_t width, std::size_t height) {
  const FrameFormat format = qxcodec_frame_format_new(width, height, true);
  qxcodec_decoder_t* decoder = qxcodec_decoder_new(&format, nullptr, 0, true);
  if (decoder == nullptr) return nullptr;
  return std::unique_ptr<VideoPicture>(new VideoPicture(format, decoder));
}

VideoPicture::VideoPicture(FrameFormat format, qxcodec_decoder_t* decoder)
    : format_(format), decoder_(decoder), picture_(buffer_size(format), 0) {
  // The decoder keeps this object's address as callback context, so the object must stay where it
  // is while the decoder lives; create() hands it out on the heap.
  qxcodec_decoder_set_callback(decoder_, &VideoPicture::on_ready, this);
}

VideoPicture::~VideoPicture() { qxcodec_decoder_free(decoder_); }

void VideoPicture::resize(std::size_t width, std::size_t height, std::uint32_t starting_frame_id) {
  format_ = qxcodec_frame_format_new(width, height, true);
  qxcodec_decoder_update_frame_info(decoder_, &format_, starting_frame_id, 0);
  // Rows are rounded up to whole tiles: a height of 800 takes 13 tiles, or 832 rows. The old
  // picture is cleared.
  picture_.assign(buffer_size(format_), 0);
}

void VideoPicture::push_tiles(std::span<const std::vector<std::uint8_t>> tiles) {
  if (tiles.empty()) return;
  std::vector<const std::uint8_t*> data;
  std::vector<std::size_t> lengths;
  data.reserve(tiles.size());
  lengths.reserve(tiles.size());
  for (const auto& tile : tiles) {
    // Only pointers are gathered, so the tiles must stay alive and unchanged during the push.
    data.push_back(tile.data());
    lengths.push_back(tile.size());
  }
  qxcodec_decoder_push_tiles(decoder_, data.data(), lengths.data(), tiles.size());
}

std::expected<void, std::string> VideoPicture::push_stream(std::span<const std::uint8_t> segment) {
  const SorvikResult result = qxcodec_decoder_push_stream_message(decoder_, segment.data(), segment.size());
  std::expected<void, std::string> out;
  // The message is copied into the result before it is freed below; without one, the numeric code
  // serves as the error text.
  if (result.code != 0) out = std::unexpected(result.msg ? std::string(result.msg) : "code " + std::to_string(result.code));
  sorvik_string_free(result.msg);
  return out;
}

void VideoPicture::save_png(const std::string& path) {
  sorvik_utils::images::macos::save_png(path, format_.width, format_.height, format_.bytes_per_row, picture_);
  unsaved_ = false;
}

void VideoPicture::on_ready(qxcodec_decoder_t* decoder, void* self) {
  auto* picture = static_cast<VideoPicture*>(self);
  qxcodec_decoder_copy_to_target(decoder, picture->picture_.data(), &picture->format_);
  picture->frames_.fetch_add(1, std::memory_order_relaxed);
  picture->unsaved_ = true;
  if (picture->lags_) {
    const auto& f = picture->format_;
    // Reads the copied pixels, so it has to follow the copy above.
    if (auto stamp = read_time_strip(picture->picture_, f.bytes_per_row, f.width, f.height)) {
      picture->lags_->add(*stamp, strip_clock_now());
    }
  }
}

}  // namespace tablet_sim
