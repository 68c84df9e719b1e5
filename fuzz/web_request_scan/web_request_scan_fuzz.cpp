/*
 * Runs scan_request on each input under two sets of limits and checks that its verdict agrees with
 * the byte count and the position of the blank line.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/require.h"
#include "sorvik_web_server/internal/request_scan.h"

using sorvik_web_server::WebServerLimits;
using sorvik_web_server::internal::RequestScan;
using sorvik_web_server::internal::scan_request;

namespace {

void check(std::string_view received, const WebServerLimits& limits) {
  const RequestScan scan = scan_request(received, limits);
  // What the gate keeps waiting for more is bounded by the limits, whatever was sent.
  if (scan == RequestScan::NeedMore) {
    // With limits of 64 and 32, waiting is allowed at 95 bytes and fails at 96.
    sorvik_fuzz::require(received.size() < limits.max_head_bytes + limits.max_body_bytes, "waiting on too many bytes");
  }
  if (scan == RequestScan::Complete) {
    const std::size_t end = received.find("\r\n\r\n");
    // The 4 counts the terminator into the head: under a cap of 64, a blank line found at 60
    // passes and one at 61 fails.
    sorvik_fuzz::require(end != std::string_view::npos && end + 4 <= limits.max_head_bytes, "a complete head over the cap");
  }
  if (scan == RequestScan::HeadTooLarge) {
    sorvik_fuzz::require(received.size() >= limits.max_head_bytes, "refused a head under the cap");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  WebServerLimits small;
  // Small caps let inputs of under a hundred bytes reach the limits.
  small.max_head_bytes = 64;
  small.max_body_bytes = 32;
  check(received, small);
  check(received, WebServerLimits{});
  return 0;
}
