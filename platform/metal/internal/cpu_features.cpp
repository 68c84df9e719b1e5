#include "platform/metal/internal/cpu_features.h"

namespace platform::metal::internal {

#if defined(__x86_64__) || defined(__i386__)
bool cpu_has_sse2() {
  static const bool has = __builtin_cpu_supports("sse2");
  return has;
}
// libgcc's answer includes the XCR0 check that the OS preserves the YMM registers.
bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#else
bool cpu_has_sse2() { return false; }
bool cpu_has_avx2() { return false; }
#endif

}  // namespace platform::metal::internal
