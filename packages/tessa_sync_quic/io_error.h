// The I/O error of the blocking stream halves and of the UDP socket: the engine's shared socket
// and stream error, so transports hand it on unchanged.
#pragma once

#include "sorvik_utils/io_error.h"

namespace tessa_sync_quic {

using IoErrorKind = sorvik_utils::io::ErrorKind;
using sorvik_utils::io::IoError;

inline std::string_view io_error_kind_name(IoErrorKind kind) { return sorvik_utils::io::kind_name(kind); }
inline IoErrorKind io_error_kind_from_errno(int code) { return sorvik_utils::io::kind_from_errno(code); }

}  // namespace tessa_sync_quic
