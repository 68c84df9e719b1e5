#include "sorvik_codec/num_cpus.h"

#include <sched.h>
#include <unistd.h>

namespace sorvik_codec {

std::size_t configured_num_cpus() {
  // The processors this process may run on, not those the machine has: under taskset or a
  // container's limit, more workers than that only wait for each other.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

}  // namespace sorvik_codec
