// What a compression session accepts, as the libavcodec backend answers it: the session
// parameters, each property write, and the row layout of its pool's buffers. The scripted fake
// answers by the same rules unless its script says otherwise, so it cannot drift from the backend.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/videotoolbox/compression_session.h"

namespace platform::videotoolbox {

// kParameterErr for another pixel format than BGRA or a size that is not positive.
OSStatus session_parameters_status(const SessionParameters& params);

// The answer to writing `value` to `key`: kParameterErr for a value of the wrong type or range,
// kPropertyNotSupportedErr for a key or setting the encoder has no use for.
OSStatus property_write_status(std::string_view key, const PropertyValue& value);

// The profile a ProfileLevel constant names ("baseline", "main", "high"), empty for any other.
std::string profile_of_level(std::string_view level);

// Rows of a pool buffer start 64 bytes apart at least, as the converter reads them fastest.
std::uint64_t pool_bytes_per_row(std::uint64_t width);

}  // namespace platform::videotoolbox
