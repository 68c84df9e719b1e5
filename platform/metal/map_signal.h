// The one-shot signal that carries the outcome of a buffer's read map from the device to the
// waiting host: the mapping, or the device's error. The device holds the sending end until it
// answers; a sending end released without an answer closes the signal. An answer that finds the
// receiving end gone is dropped, and with it the mapping (the buffer is unmapped again), so a
// late answer never leaves a buffer mapped or touches a released waiter. Either end may be
// released on any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "platform/metal/gpu_buffer.h"
#include "sorvik_utils/channel.h"

namespace platform::metal {

// A refused map, in the device's own words.
struct MapError {
  std::string text;
  bool operator==(const MapError&) const = default;
};

using MapResult = std::expected<MapGrant, MapError>;
using MapSignalSender = sorvik_utils::channel::Sender<MapResult>;
using MapSignalReceiver = sorvik_utils::channel::Receiver<MapResult>;

inline std::pair<MapSignalSender, MapSignalReceiver> map_signal() {
  return sorvik_utils::channel::bounded<MapResult>(1);
}

// Answers a read map of `buffer` on `signal`: the mapping, or `failure` when one is given.
inline void answer_map(const Buffer& buffer, const MapSignalSender& signal, std::optional<MapError> failure = {}) {
  MapResult result = failure ? MapResult(std::unexpected(std::move(*failure))) : [&]() -> MapResult {
    auto grant = buffer.grant_read_map();
    if (!grant) return std::unexpected(MapError{std::move(grant.error())});
    return std::move(*grant);
  }();
  (void)signal.try_send(std::move(result));  // a receiver that is gone drops the result, unmapping
}

}  // namespace platform::metal
