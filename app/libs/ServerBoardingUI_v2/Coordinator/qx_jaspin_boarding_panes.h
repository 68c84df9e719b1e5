// The panes the onboarding coordinator makes, one maker each, so that the application builds them
// over its own surroundings and the tests over fakes. QXJaspinDefaultPanes fills every maker from
// one set of pane environments.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/libs/ServerBoardingUI_v2/ConnectPanes/Connect/qx_connect_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/ConnectPanes/ManualWiFi/qx_manual_wifi_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/AccessibilityPermissions/qx_accessibility_permissions_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Discovery/qx_discovery_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/DrennorWelcome/tr_welcome_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/GetApp/qx_get_app_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Quote/qx_quote_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/ScreenPermissions/qx_screen_permissions_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Setup/qx_setup_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/VexaPanes/Settings/vx_settings_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/VexaPanes/vx_setup_panes.h"
#include "app/libs/QRCode/ServerUI/qx_qrcode_provider.h"

namespace app::server_boarding {

template <typename Pane>
using QXPaneMaker = std::function<std::shared_ptr<Pane>()>;

struct QXJaspinBoardingPanes {
  QXPaneMaker<tessaron_panes::QXQuoteViewController> quote;
  QXPaneMaker<tessaron_panes::QXSetupViewController> setup;
  QXPaneMaker<tessaron_panes::QXAccessibilityPermissionsViewController> accessibility;
  QXPaneMaker<tessaron_panes::QXScreenPermissionsViewController> screenPermissions;
  QXPaneMaker<tessaron_panes::QXGetAppViewController> getApp;
  QXPaneMaker<connect_panes::QXConnectViewController> connect;
  QXPaneMaker<tessaron_panes::QXDiscoveryViewController> discovery;
  QXPaneMaker<connect_panes::QXManualWiFiViewController> manualWiFi;
  // The manual Wi-Fi pane's QR code, a new one per pane.
  std::function<std::shared_ptr<qrcode::QXQRCodeProvider>()> qrCodeProvider;
  QXPaneMaker<vexa_panes::VXSetupViewController> vexaSetup;
  QXPaneMaker<vexa_panes::VXPlugViewController> plug;
  QXPaneMaker<vexa_panes::VXConfigViewController> config;
  QXPaneMaker<vexa_panes::VXSettingsViewController> settings;
  std::function<std::shared_ptr<vexa_panes::VXErrorViewController>(const std::optional<std::string>& description)>
      error;
  QXPaneMaker<vexa_panes::VXUnsupportedFirmwareViewController> unsupportedFirmware;
  QXPaneMaker<vexa_panes::VXDisableRetinaViewController> disableRetina;
  QXPaneMaker<tessaron_panes::TRWelcomeViewController> drennorWelcome;
};

struct QXJaspinPaneEnvironments {
  tessaron_panes::QXAccessibilityEnvironment accessibility;  // its pane environment serves the plain panes
  tessaron_panes::QXDiscoveryEnvironment discovery;
  connect_panes::QXConnectEnvironment connect;  // its manual Wi-Fi part serves the manual Wi-Fi pane
  vexa_panes::VXPaneEnvironment vexa;
  vexa_panes::VXSettingsEnvironment settings;
  tessaron_panes::QXWelcomeEnvironment welcome;
  // None: a QXQRCodeImageRep over the shared host.
  std::function<std::shared_ptr<qrcode::QXQRCodeProvider>()> qrCodeProvider;
};

QXJaspinBoardingPanes QXJaspinDefaultPanes(const QXJaspinPaneEnvironments& environments);

}  // namespace app::server_boarding
