/*
 * Two stateless lookups, from a stage to its log name and from a session state to the stage it
 * calls for, both with an answer for unlisted values.
 */
#include "app/libs/ServerBoardingUI_v2/Coordinator/qx_vexa_boarding_stage.h"

namespace app::server_boarding {

std::string_view QXVexaBoardingStageName(QXVexaBoardingStage stage) {
  switch (stage) {
    case QXVexaBoardingStage::WaitingForPlug: return "WaitingForPlug";
    case QXVexaBoardingStage::Configuring: return "Configuring";
    case QXVexaBoardingStage::Settings: return "Settings";
    case QXVexaBoardingStage::Error: return "Error";
    case QXVexaBoardingStage::UnsupportedFirmware: return "UnsupportedFirmware";
    case QXVexaBoardingStage::None: return "None";
  }
  return "Unknown";
}

QXVexaBoardingStage QXVexaBoardingStageForVexaState(std::uint64_t state, std::optional<std::int64_t> errorCode) {
  switch (state) {
    case 1:
    case 3: return QXVexaBoardingStage::Settings;
    case 2: return QXVexaBoardingStage::Configuring;
    // An empty optional never equals 1, so state 4 without a code gives Error, just as code 7
    // would. The code is ignored in other states.
    case 4: return errorCode == 1 ? QXVexaBoardingStage::UnsupportedFirmware : QXVexaBoardingStage::Error;
    default: return QXVexaBoardingStage::WaitingForPlug;
  }
}

}  // namespace app::server_boarding
