// A replaceable way to start named threads, for owners whose tests refuse or record thread starts.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "sorvik_utils/thread.h"

namespace sorvik_utils::thread {

// Starts a named thread; throws std::system_error when the system refuses one.
using SpawnNamed = std::function<JoinHandle<void>(std::string_view, std::function<void()>)>;

// spawn_named as a SpawnNamed.
inline SpawnNamed system_spawn() {
  return [](std::string_view name, std::function<void()> body) { return spawn_named(name, std::move(body)); };
}

// Starts `body` through `spawn`, or through spawn_named when there is none.
inline JoinHandle<void> spawn_with(const SpawnNamed& spawn, std::string_view name, std::function<void()> body) {
  if (spawn) return spawn(name, std::move(body));
  return spawn_named(name, std::move(body));
}

}  // namespace sorvik_utils::thread
