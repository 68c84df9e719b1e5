// The processors the process may run on, which size the encoder's pool and queues.
#pragma once

#include <cstddef>

namespace sorvik_codec {

// The processors in the calling thread's affinity mask (as taskset or a container sets it); the
// online count when the mask cannot be read; at least 1.
std::size_t configured_num_cpus();

}  // namespace sorvik_codec
