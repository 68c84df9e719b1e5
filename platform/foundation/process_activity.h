// Activities a process declares while it does latency-critical or user-started work, by option
// bits and a reason. On Linux nothing throttles a process and idle sleep is the session's own
// business, so the only options that would need the system's help are those that keep the
// display awake; beginActivity says whether every asked option is honoured.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform::foundation {

inline constexpr std::uint64_t NSActivityIdleDisplaySleepDisabled = 1ULL << 40;
inline constexpr std::uint64_t NSActivityIdleSystemSleepDisabled = 1ULL << 20;
inline constexpr std::uint64_t NSActivitySuddenTerminationDisabled = 1ULL << 14;
inline constexpr std::uint64_t NSActivityAutomaticTerminationDisabled = 1ULL << 15;
inline constexpr std::uint64_t NSActivityUserInitiated = 0x00FFFFFFULL | NSActivityIdleSystemSleepDisabled;
inline constexpr std::uint64_t NSActivityUserInitiatedAllowingIdleSystemSleep =
    NSActivityUserInitiated & ~NSActivityIdleSystemSleepDisabled;
inline constexpr std::uint64_t NSActivityLatencyCritical = 0xFF00000000ULL;

class ProcessActivity {
 public:
  ProcessActivity(std::uint64_t options, std::string reason) : options_(options), reason_(std::move(reason)) {}
  std::uint64_t options() const { return options_; }
  const std::string& reason() const { return reason_; }
  // False when an option asks for something this system cannot give (keeping the display awake).
  bool honoured() const { return (options_ & NSActivityIdleDisplaySleepDisabled) == 0; }

 private:
  std::uint64_t options_;
  std::string reason_;
};

// The activity lasts until the returned object is released.
std::shared_ptr<ProcessActivity> beginActivity(std::uint64_t options, std::string reason);

}  // namespace platform::foundation
