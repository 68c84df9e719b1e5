// Which display-product pane the onboarding window owes the user, the names its log lines use, and
// how a display-session state (with the session's last error code) maps to one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace app::server_boarding {

enum class QXVexaBoardingStage : std::uint64_t {
  WaitingForPlug = 0,
  Configuring = 1,
  Settings = 2,
  Error = 3,
  UnsupportedFirmware = 4,
  None = 5,
};

// "WaitingForPlug" … "None"; "Unknown" for any other value.
std::string_view QXVexaBoardingStageName(QXVexaBoardingStage stage);

// States 1 and 3 give Settings, 2 Configuring, 4 Error (UnsupportedFirmware when the error's code
// is 1), anything else WaitingForPlug.
QXVexaBoardingStage QXVexaBoardingStageForVexaState(std::uint64_t state, std::optional<std::int64_t> errorCode);

}  // namespace app::server_boarding
