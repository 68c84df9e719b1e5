// Input: payloads, each preceded by a 2-byte little-endian length, taken by one event stream.
#include <cstddef>
#include <cstdint>
#include <span>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_services/server/event/event_stream.h"
#include "sorvik_services/shared/event/event.h"

// One stream takes every payload of the input, so the number left by one payload decides how the
// next is judged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  using sorvik_services_server::event::EventStream;
  auto stream = EventStream<sorvik_services_shared::event::Event>::with_capacity(64);
  std::size_t pos = 0;
  // The cut below keeps pos at or under size, so the subtraction cannot wrap. A single byte left
  // over is ignored.
  while (size - pos >= 2) {
    // Bytes 05 01 give 5 + 256 = 261. If only 10 bytes remain, those 10 are taken.
    const std::size_t len = data[pos] | (static_cast<std::size_t>(data[pos + 1]) << 8);
    pos += 2;
    const std::size_t take = std::min(len, size - pos);
    const auto payload = std::span<const std::uint8_t>(data + pos, take);
    pos += take;
    const auto before = stream.expected_number();
    auto taken = stream.update_with_payload(payload);
    if (!taken || *taken == sorvik_services_server::event::Taken::Late) {
      sorvik_fuzz::require(stream.expected_number() == before, "a refused or late payload leaves the number");
    }
    sorvik_fuzz::require(stream.len() <= 64, "the queue holds at most its capacity");
    // Emptied after each payload, so the next one meets an empty queue.
    while (auto record = stream.pop_front()) {
      sorvik_fuzz::require(record->type_byte() < 54, "only records of known types are queued");
    }
  }
  return 0;
}
