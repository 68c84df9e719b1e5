// What the processor supports, asked once.
#pragma once

namespace platform::metal::internal {

bool cpu_has_sse2();
bool cpu_has_avx2();  // and the operating system saves its registers

}  // namespace platform::metal::internal
