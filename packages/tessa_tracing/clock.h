// The wall clock the log set-up reads for record times and file dates; tests hand in their own.
#pragma once

#include <chrono>
#include <functional>

namespace tessa_tracing {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

inline TimePoint system_now() { return std::chrono::system_clock::now(); }

}  // namespace tessa_tracing
