#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_video_system.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_key_resets.h"
#include "framework/Runtime/qx_sorvik_core_result.h"
#include "sorvik/rate_storage.h"
#include "sorvik_utils/escaped_text.h"

namespace app::runtime_system {

using framework::foundation::QXLogLevel;

namespace {

// Network names are short (a Wi-Fi name is at most 32 bytes); a longer one is not a network's.
constexpr std::size_t kMaxMeterNameBytes = 255;

std::string meterKeypath(std::string_view name) { return fmt::format("video.rate_control_storage.{}", name); }

// Why `name` cannot name a saved meter, if it cannot.
std::optional<std::string> nameRefusal(std::string_view name) {
  if (name.empty()) return std::string("the meter's name is empty");
  if (name.find('\0') != std::string_view::npos) return std::string("the meter's name holds a zero byte");
  if (name.size() > kMaxMeterNameBytes) {
    return fmt::format("the meter's name is {} bytes long, above {}", name.size(), kMaxMeterNameBytes);
  }
  return std::nullopt;
}

// Why a meter cannot be kept as the store's unsigned 32-bit value under that name, if it cannot.
std::optional<std::string> meterRefusal(std::int64_t meter, std::string_view name) {
  if (meter < 0) return fmt::format("the meter {} is negative", meter);
  if (meter > std::numeric_limits<std::uint32_t>::max()) {
    return fmt::format("the meter {} is above {}", meter, std::numeric_limits<std::uint32_t>::max());
  }
  return nameRefusal(name);
}

// The failure's text, none on success.
std::optional<std::string> failureOf(SorvikResult result) {
  const auto error = framework::runtime::QXSorvikCoreResult(result).error();
  if (!error) return std::nullopt;
  return error->description;
}

}  // namespace

void TRVideoSystem::resetToDefaults() const { resetKeypathsInOrder(*this, {"video.compute_mode"}); }

void TRVideoSystem::saveMeter(std::int64_t meter, std::string_view name) const {
  const std::string keypath = meterKeypath(name);
  auto failure = meterRefusal(meter, name);
  if (!failure) {
    failure = failureOf(
        sorvik_rate_storage_set(core()->runtime(), std::string(name).c_str(), static_cast<std::uint32_t>(meter)));
  }
  if (failure) log().write(QXLogLevel::Error, fmt::format("Failed to save meter: {}", *failure));
  // The name is a network's, chosen by whoever runs it: it may hold line breaks.
  log().write(QXLogLevel::Info, fmt::format("Saved meter to {}", sorvik_utils::escaped_text::escaped(keypath)));
}

std::int64_t TRVideoSystem::meterForName(std::string_view name) const {
  bool found = false;
  std::uint32_t rate = 0;
  auto failure = nameRefusal(name);
  if (!failure) failure = failureOf(sorvik_rate_storage_get(core()->runtime(), std::string(name).c_str(), &found, &rate));
  if (failure) {
    log().write(QXLogLevel::Error, fmt::format("Failed to get saved meter for {}: {}", sorvik_utils::escaped_text::escaped(name), *failure));
    return 0;
  }
  return found ? rate : 0;
}

}  // namespace app::runtime_system
