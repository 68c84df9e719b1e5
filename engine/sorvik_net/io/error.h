// The I/O error of the network package: the engine's shared socket and stream error.
#pragma once

#include "sorvik_utils/io_error.h"

namespace sorvik_net::io {

using sorvik_utils::io::ErrorKind;
using sorvik_utils::io::IoError;
using sorvik_utils::io::kind_from_errno;
using sorvik_utils::io::kind_name;

}  // namespace sorvik_net::io
