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
  qxcodec_decoder_set_callback(decoder_, &VideoPicture::on_ready, this);
}

VideoPicture::~VideoPicture() { qxcodec_decoder_free(decoder_); }

void VideoPicture::resize(std::size_t width, std::size_t height) {
  format_ = qxcodec_frame_format_new(width, height, true);
  qxcodec_decoder_update_frame_info(decoder_, &format_, 0, 0);
  picture_.assign(buffer_size(format_), 0);
}

void VideoPicture::push_tile(std::span<const std::uint8_t> tile) {
  const std::uint8_t* data = tile.data();
  const std::size_t length = tile.size();
  qxcodec_decoder_push_tiles(decoder_, &data, &length, 1);
}

std::expected<void, std::string> VideoPicture::push_stream(std::span<const std::uint8_t> segment) {
  const SorvikResult result = qxcodec_decoder_push_stream_message(decoder_, segment.data(), segment.size());
  std::expected<void, std::string> out;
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
  ++picture->frames_;
  picture->unsaved_ = true;
}

}  // namespace tablet_sim
