// The H.264 decompression-session facility: a factory that creates sessions from a stream's
// parameter sets; each session decodes samples (NAL units behind 4-byte big-endian lengths) in
// submission order and hands every result to the output function given at creation, with the
// number its sample was submitted under, so a reader can tell a late picture from the one it
// waits for.
//
// Ownership: the caller owns each session; its destructor waits for the decoding thread, and no
// output arrives after it returns. Threading: one thread at a time calls a session; the output
// function runs on the session's own decoding thread (the scripted fake: wherever the test calls
// it) and must not call back into the session.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/videotoolbox/compression_session.h"
#include "platform/videotoolbox/sample_buffer.h"
#include "platform/videotoolbox/status_codes.h"

namespace platform::videotoolbox {

struct DecompressionParameters {
  FormatDescription format;  // SPS, PPS (and SPS extensions) as collected
  std::uint32_t pixel_format = kPixelFormat32BGRA;
};

// Status 0 with the picture (an image of no bytes stands for an empty buffer), or a nonzero
// status without one.
using DecompressionOutput =
    std::function<void(OSStatus status, std::optional<PixelBuffer> image, std::uint64_t sample_number)>;

class DecompressionSession {
 public:
  virtual ~DecompressionSession() = default;
  // Queues one sample; its result arrives through the output function later.
  virtual OSStatus decode_frame(std::vector<std::uint8_t> sample, std::uint64_t sample_number) = 0;
};

class DecompressionSessions {
 public:
  virtual ~DecompressionSessions() = default;
  virtual std::expected<std::unique_ptr<DecompressionSession>, OSStatus> create(const DecompressionParameters& params,
                                                                              DecompressionOutput output) = 0;
};

}  // namespace platform::videotoolbox
