#include "sorvik_codec/num_cpus.h"

#include <unistd.h>

namespace sorvik_codec {

std::size_t configured_num_cpus() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

}  // namespace sorvik_codec
