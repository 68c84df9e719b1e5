// The decompression-session facility on libavcodec's h264 decoder (low delay, no frame threads,
// pictures that may span several samples), BGRA through libswscale. The parameter sets become the decoder's avcC configuration record with
// 4-byte lengths, so samples go to the decoder as they are. Each session decodes on its own named
// thread ("VT Decompression"), where the output function runs.
#pragma once

#include "platform/videotoolbox/decompression_session.h"

namespace platform::videotoolbox {

class LibavcodecDecompressionSessions : public DecompressionSessions {
 public:
  std::expected<std::unique_ptr<DecompressionSession>, OSStatus> create(const DecompressionParameters& params,
                                                                      DecompressionOutput output) override;
};

// The avcC record of `format`'s sets: the first SPS gives profile, compatibility and level; SPS
// extensions are left out. None without an SPS and a PPS, or with a set too long for 16 bits.
std::optional<std::vector<std::uint8_t>> avc_configuration_record(const FormatDescription& format);

// kVideoDecoderBadDataErr for parameters no session can start from: another pixel format than
// BGRA, lengths of another size than 4 bytes, or sets that make no configuration record.
OSStatus decompression_parameters_status(const DecompressionParameters& params);

}  // namespace platform::videotoolbox
