/*
 * Default scatter and gather for streams that only offer plain read and write. Each makes exactly
 * one underlying call, so short counts and errors reach the caller as they came.
 */
#include "sorvik_net/sockets/stream_io.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sorvik_net::sockets {

std::expected<std::size_t, io::IoError> StreamReader::read_vectored(std::span<const std::span<std::uint8_t>> buffers) {
  if (buffers.empty()) return read({});
  const std::span<std::uint8_t> last = buffers.back();
  if (buffers.size() == 1) return read(last);
  auto got = read(last);
  if (!got) return got;
  // With buffers of 3 and 10 bytes and a read of 8, the first 3 bytes go to the first buffer and
  // the other 5 move to the start of the last. Those regions may overlap, hence memmove.
  std::size_t at = 0;
  for (const auto& b : buffers.first(buffers.size() - 1)) {
    const std::size_t n = std::min(b.size(), *got - at);
    std::memcpy(b.data(), last.data() + at, n);
    at += n;
    if (at == *got) break;
  }
  if (at > 0 && at < *got) std::memmove(last.data(), last.data() + at, *got - at);
  return got;
}

std::expected<std::size_t, io::IoError> StreamWriter::write_vectored(
    std::span<const std::span<const std::uint8_t>> pieces) {
  std::size_t non_empty = 0;
  std::span<const std::uint8_t> only;
  for (const auto& p : pieces) {
    if (p.empty()) continue;
    ++non_empty;
    only = p;
  }
  // A single non-empty piece is written without a copy; with none, an empty write is still made.
  if (non_empty <= 1) return write(only);
  std::vector<std::uint8_t> joined;
  for (const auto& p : pieces) joined.insert(joined.end(), p.begin(), p.end());
  return write(joined);
}

}  // namespace sorvik_net::sockets
