#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_video_system.h"

#include <fmt/format.h>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_key_resets.h"

namespace app::runtime_system {

using framework::foundation::QXLogLevel;

namespace {

std::string meterKeypath(std::string_view name) { return fmt::format("video.rate_control_storage.{}", name); }

}  // namespace

void TRVideoSystem::resetToDefaults() const { resetKeypathsInOrder(*this, {"video.compute_mode"}); }

void TRVideoSystem::saveMeter(std::int64_t meter, std::string_view name) const {
  const std::string keypath = meterKeypath(name);
  platform::foundation::QXError error;
  if (!core()->setUnsignedInteger(static_cast<std::uint64_t>(meter), keypath, &error)) {
    log().write(QXLogLevel::Error, fmt::format("Failed to save meter: {}", error.description));
  }
  log().write(QXLogLevel::Info, fmt::format("Saved meter to {}", keypath));
}

std::int64_t TRVideoSystem::meterForName(std::string_view name) const {
  platform::foundation::QXError error;
  const std::uint64_t value = core()->unsignedIntegerForKeypath(meterKeypath(name), &error);
  if (error != platform::foundation::QXError{}) {
    log().write(QXLogLevel::Error, fmt::format("Failed to get saved meter for {}: {}", name, error.description));
    return 0;
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace app::runtime_system
