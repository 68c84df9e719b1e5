/*
 * Turns a captured 4-byte-per-pixel frame into a PNG in memory, then puts it on disk in one step.
 * encode checks the geometry against the buffer, packs the rows to three bytes per pixel and runs
 * libpng, returning the file's bytes or an error text. save_png logs either kind of failure with
 * the path and returns nothing, so a caller learns of it only from the log. The order of the
 * checks matters, as later arithmetic relies on earlier limits.
 */
#include "sorvik_utils/images/macos.h"

#include <png.h>

#include <cstring>
#include <expected>
#include <limits>
#include <string>
#include <vector>

#include "sorvik_utils/fs/temp_file.h"
#include "sorvik_utils/log.h"

namespace sorvik_utils::images::macos {
namespace {

constexpr std::string_view kTarget = "sorvik_utils::images::macos";
constexpr std::uint64_t kMaxDimension = 0x7FFFFFFF;  // PNG's limit, and libpng's int row stride

std::expected<std::string, std::string> encode(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_row,
                                               std::span<const std::uint8_t> pixels) {
  // Must come first: a height of 0 would wrap height - 1 below and divide by zero in the
  // packed-size check.
  if (width == 0 || height == 0) return std::unexpected(fmt::format("empty frame {}x{}", width, height));
  if (width > kMaxDimension || height > kMaxDimension) {
    return std::unexpected(fmt::format("frame {}x{} exceeds the PNG size limit", width, height));
  }
  // Dividing rounds down, so a row of 4099 bytes still counts as 1024 whole pixels and a width of
  // 1025 is refused.
  if (bytes_per_row / 4 < width) {
    return std::unexpected(fmt::format("{} bytes per row cannot hold {} pixels", bytes_per_row, width));
  }
  // (height - 1) * bytes_per_row + width * 4, without overflow.
  const std::uint64_t last_row = height - 1;
  // A single-row frame skips the division, whose divisor would be 0.
  if (last_row > 0 && bytes_per_row > (std::numeric_limits<std::uint64_t>::max() - width * 4) / last_row) {
    return std::unexpected(std::string("frame geometry overflows"));
  }
  // The last row needs only its pixels, not its padding: 2x3 pixels at 16 bytes per row need 2 *
  // 16 + 8 = 40 bytes, not 48.
  const std::uint64_t needed = last_row * bytes_per_row + width * 4;
  if (pixels.size() < needed) {
    return std::unexpected(fmt::format("pixel buffer of {} bytes is shorter than the {} bytes of the frame",
                                       pixels.size(), needed));
  }
  const std::uint64_t packed_row = width * 3;
  if (packed_row > kMaxDimension || packed_row > std::numeric_limits<std::size_t>::max() / height) {
    return std::unexpected(fmt::format("frame {}x{} is too large", width, height));
  }

  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(packed_row * height));
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint8_t* src = pixels.data() + y * bytes_per_row;
    std::uint8_t* dst = bgr.data() + y * packed_row;
    for (std::uint64_t x = 0; x < width; ++x) {
      // Pixel 2 moves from byte 8 to byte 6, closing the gap of the dropped fourth byte.
      std::memcpy(dst + x * 3, src + x * 4, 3);
    }
  }

  png_image image;
  // libpng's simplified API expects a zeroed structure with only the version and the image fields
  // set.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_BGR;
  const auto stride = static_cast<png_int_32>(packed_row);

  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed, which sizes the string for the second
  // call.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, bgr.data(), stride, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, bgr.data(), stride, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  png_image_free(&image);
  // The second call stores the number of bytes it wrote in size, so the string is cut to exactly
  // that.
  out.resize(size);
  return out;
}

}  // namespace

void save_png(std::string_view path, std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_row,
              std::span<const std::uint8_t> pixels) {
  // Allocating the pixel or PNG buffer can throw for a large frame; that ends in the log as well.
  try {
    auto png = encode(width, height, bytes_per_row, pixels);
    if (!png) {
      log::error(kTarget, "Failed to encode the capture as PNG for {}: {}", path, png.error());
      return;
    }
    if (auto written = fs::write_atomically(std::filesystem::path(path), *png, 0600); !written) {
      log::error(kTarget, "Failed to write the capture PNG to {}: {}", path, written.error().message());
    }
  } catch (const std::exception& e) {
    log::error(kTarget, "Failed to save the capture PNG to {}: {}", path, e.what());
  }
}

}  // namespace sorvik_utils::images::macos
