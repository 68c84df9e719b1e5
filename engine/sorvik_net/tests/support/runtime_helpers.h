// Payloads and receiving for tests that run a pair of datagram runtimes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sorvik_net/runtime/datagram/runtime.h"

namespace sorvik_net::testing {

// Short keep-alive and resend periods, so the runtime tests see them act within their deadlines.
inline const runtime::datagram::DatagramRuntimeOptions kFast{std::chrono::milliseconds(200), std::chrono::milliseconds(50),
                                                           std::chrono::milliseconds(20)};

// Bytes that differ at every offset and between seeds, so a misplaced fragment shows.
inline protocol::Bytes pattern(std::size_t n, std::uint8_t seed) {
  protocol::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 251);
  return b;
}

// Up to `count` messages that reach `rt` within the time given.
inline std::vector<protocol::NetworkMessage> receive(const runtime::datagram::DatagramRuntime& rt, std::size_t count,
                                                     std::chrono::milliseconds within = std::chrono::seconds(5)) {
  std::vector<protocol::NetworkMessage> out;
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
    auto batch = rt.message_receiver().recv_timeout(std::chrono::milliseconds(50));
    if (!batch) continue;
    for (auto& m : *batch) out.push_back(std::move(m));
  }
  return out;
}

}  // namespace sorvik_net::testing
