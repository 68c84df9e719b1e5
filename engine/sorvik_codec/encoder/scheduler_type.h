// How the tile scheduler picks tile qualities: to a shared byte budget, or one fixed step for every
// tile.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <variant>

#include "sorvik_codec/tiles/config.h"

namespace sorvik_codec::encoder {

// Bytes per second, stored by whoever sets the budget and read by everyone holding a reference.
using SharedByteBudget = std::shared_ptr<std::atomic<std::uint64_t>>;

inline SharedByteBudget new_byte_budget(std::uint64_t bytes_per_second) {
  return std::make_shared<std::atomic<std::uint64_t>>(bytes_per_second);
}

namespace scheduler_type {
struct Network {
  SharedByteBudget bytes_per_second = new_byte_budget(std::numeric_limits<std::uint64_t>::max());
};
struct Static {
  tiles::config::FusedQuality quality = tiles::config::FusedQuality::High;
};
}  // namespace scheduler_type

// Tags 0 Network (the default, no limit), 1 Static.
using SchedulerType = std::variant<scheduler_type::Network, scheduler_type::Static>;

}  // namespace sorvik_codec::encoder
