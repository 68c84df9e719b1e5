// A synthetic screen-like BGRA picture for exercising the H.264 path: a slow diagonal gradient
// with a bright block that moves 16 pixels right per frame. Shared by the end-to-end test, the
// sample-stream tool and the benchmark so that all three encode the same content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace apple_api::test_support {

// Frame `index` of the pattern, tightly packed (bytes per row = width × 4).
std::vector<std::uint8_t> test_pattern(int width, int height, int index);

// Frames 0 … count − 1 of the pattern through the libavcodec compression session: one Annex B
// access unit a frame (empty when the session could not be made).
std::vector<std::vector<std::uint8_t>> encoded_test_pattern(int width, int height, int count);

// Peak signal-to-noise ratio in dB over the colour bytes of two BGRA pictures of `width` × `height`
// with their own row lengths; 99 for equal pictures.
double bgra_psnr(std::span<const std::uint8_t> a, std::size_t a_bytes_per_row, std::span<const std::uint8_t> b,
                 std::size_t b_bytes_per_row, std::size_t width, std::size_t height);

}  // namespace apple_api::test_support
