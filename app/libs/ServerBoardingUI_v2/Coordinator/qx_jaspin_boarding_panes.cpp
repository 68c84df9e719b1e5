/*
 * Fills the coordinator's table of pane makers from one set of surroundings. Each maker is a
 * closure that holds its own copy of what it needs, so no pane exists until the coordinator calls
 * for one and each call builds a new one. The table can outlive the argument it was made from.
 */
#include "app/libs/ServerBoardingUI_v2/Coordinator/qx_jaspin_boarding_panes.h"

#include "app/libs/QRCode/ServerUI/qx_qrcode_image_rep.h"

namespace app::server_boarding {

QXJaspinBoardingPanes QXJaspinDefaultPanes(const QXJaspinPaneEnvironments& environments) {
  using namespace tessaron_panes;
  using namespace connect_panes;
  using namespace vexa_panes;
  const QXJaspinPaneEnvironments e = environments;
  // The plain panes need only this innermost part, so their makers carry it instead of the whole
  // set. The accessibility and screen permissions panes get the same one inside their larger
  // environments.
  const QXPaneEnvironment plain = e.accessibility.permissions.panes;
  QXJaspinBoardingPanes out;
  out.quote = [plain] { return std::make_shared<QXQuoteViewController>(plain); };
  out.setup = [plain] { return std::make_shared<QXSetupViewController>(plain); };
  out.accessibility = [e] { return std::make_shared<QXAccessibilityPermissionsViewController>(e.accessibility); };
  out.screenPermissions = [e] { return std::make_shared<QXScreenPermissionsViewController>(e.accessibility.permissions); };
  out.getApp = [plain] { return std::make_shared<QXGetAppViewController>(plain); };
  out.connect = [e] { return std::make_shared<QXConnectViewController>(e.connect); };
  out.discovery = [e] { return std::make_shared<QXDiscoveryViewController>(e.discovery); };
  out.manualWiFi = [e] { return std::make_shared<QXManualWiFiViewController>(e.connect.manualWiFi); };
  // Chosen once, when the table is filled: a provider function that is set is copied as it is, an
  // empty one is replaced, so this entry can be called either way.
  out.qrCodeProvider = e.qrCodeProvider ? e.qrCodeProvider : [] {
    return std::shared_ptr<qrcode::QXQRCodeProvider>(std::make_shared<qrcode::QXQRCodeImageRep>());
  };
  out.vexaSetup = [e] { return std::make_shared<VXSetupViewController>(e.vexa); };
  out.plug = [e] { return std::make_shared<VXPlugViewController>(e.vexa); };
  out.config = [e] { return std::make_shared<VXConfigViewController>(e.vexa); };
  out.settings = [e] { return std::make_shared<VXSettingsViewController>(e.settings); };
  // The description comes with the call, not from the surroundings, and a missing one is handed on
  // as missing.
  out.error = [e](const std::optional<std::string>& description) {
    return VXErrorViewController::initWithErrorDescription(description, e.vexa);
  };
  out.unsupportedFirmware = [e] { return std::make_shared<VXUnsupportedFirmwareViewController>(e.vexa); };
  out.disableRetina = [e] { return std::make_shared<VXDisableRetinaViewController>(e.vexa); };
  out.drennorWelcome = [e] { return std::make_shared<TRWelcomeViewController>(e.welcome); };
  return out;
}

}  // namespace app::server_boarding
