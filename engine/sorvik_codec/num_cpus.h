// The machine's logical processor count, which sizes the encoder's pool and queues.
#pragma once

#include <cstddef>

namespace sorvik_codec {

// The number of logical processors the operating system reports (at least 1).
std::size_t configured_num_cpus();

}  // namespace sorvik_codec
