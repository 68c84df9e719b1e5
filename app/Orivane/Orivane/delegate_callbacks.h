// The application delegate's callbacks from the selection and screen managers, the video encoder
// service, the display-product session, the statistics window and three state keys. They keep the
// encoder, the stored selection and the onboarding in step with the screen, and pass two
// connectivity settings to the peer-to-peer manager. Everything they touch comes through
// DelegateCallbackEnvironment, so the pieces still being built elsewhere (screen manager,
// display-product sessions, virtual display registry) are small interfaces here. Main thread,
// except videoEncoderServiceWillStart (the service's queue) and vexaStateDidChange (any thread):
// both move their work to the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Orivane/Orivane/app_shell_seams.h"
#include "app/Orivane/Orivane/es_manager.h"
#include "app/libs/Codec/qx_video_encoder_service.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_orivane_system.h"
#include "app/libs/SelectionManager/qx_selection_manager.h"
#include "app/libs/SorvikStatsUI/qx_stats_window_controller.h"
#include "app/libs/StateSync/state_sync_observer.h"
#include "platform/dispatch/main_queue.h"

namespace app::orivane {

using app::screen_manager_ui::QXScreenSelection;

// The facade's calls that the callbacks make (VideoEncoderHelper in the program).
class DelegateEncoder {
 public:
  virtual ~DelegateEncoder() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void updateScreenSelectionWithSelection(QXScreenSelection::Ptr selection) = 0;
  virtual app::stats_ui::QXStatsFigures stats() = 0;
  virtual void startRecordingNetworkStats() = 0;
  virtual void stopRecordingNetworkStats() = 0;
};

// The screen manager's one call made here.
class DelegateScreenManager {
 public:
  virtual ~DelegateScreenManager() = default;
  virtual void onSelectionManagerNewSelectionSet() = 0;
};

// What the screen manager asks of its delegate.
class QXScreenManagerDelegate {
 public:
  virtual ~QXScreenManagerDelegate() = default;
  virtual bool screenManagerShouldActivate() = 0;
  virtual void screenManagerAnimationWillBegin() = 0;
  virtual void screenManagerAnimationDidEnd() = 0;
};

// What the display-product session manager tells its delegate.
class QXVexaSessionManagerDelegate {
 public:
  virtual ~QXVexaSessionManagerDelegate() = default;
  virtual void vexaStateDidChange(std::uint64_t state) = 0;
};

// The accessories-shop menu item: an image by name, none to clear it.
class DelegateMenuItem {
 public:
  virtual ~DelegateMenuItem() = default;
  virtual void setImage(const std::optional<std::string>& imageName) = 0;
};

inline constexpr const char* kStoreAttentionBadgeImage = "StoreAttentionBadge";

struct DelegateCallbackEnvironment {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  std::function<std::shared_ptr<DelegateEncoder>()> encoder;
  std::function<std::shared_ptr<DelegateScreenManager>()> screenManager;
  std::function<std::shared_ptr<DelegateVexaBoarding>()> boarding;
  std::function<std::shared_ptr<DelegateMenuItem>()> accessoriesStoreMenuItem;
  std::function<std::shared_ptr<app::runtime_system::TROrivaneSystem>()> orivane;
  std::function<std::shared_ptr<ESManager>()> esManager;

  std::function<QXScreenSelection::Ptr()> currentSelection;
  std::function<void(const QXScreenSelection::Ptr&)> setSelection;
  std::function<std::string(const platform::coregraphics::NSScreen&)> screenIdentifier;
  // The screen of the virtual display registry's current display; none without one.
  std::function<std::optional<platform::coregraphics::NSScreen>()> virtualDisplayScreen;
  std::function<bool()> vexaDisplay;
  std::function<bool()> hostConnected;
  std::function<std::optional<platform::foundation::QXError>()> vexaSessionError;
  std::function<void()> updateDisplayedUI;
  std::function<void()> dropStatsWindowController;

  // The three observed keys' reads.
  std::function<std::optional<std::string>()> newItemsUrl;
  std::function<sorvik_utils::json::Value()> clientIdentity;
  std::function<bool()> directLinkWifiPriorityEnabled;

  // The least time between two encoder restarts that selection changes cause.
  platform::dispatch::Duration minEncoderRestartInterval = app::codec::kMinEncoderRestartInterval;
};

// The three state keys the callbacks observe, in the order they are compared.
const std::string& newItemsInfoKeyPath();
const std::string& clientIdentityKeyPath();
const std::string& directLinkWifiPriorityKeyPath();

class QXAppDelegateCallbacks final : public app::selection_manager::QXSelectionManagerDelegate,
                                     public QXScreenManagerDelegate,
                                     public app::codec::QXVideoEncoderServiceDelegate,
                                     public QXVexaSessionManagerDelegate,
                                     public app::stats_ui::QXStatsWindowControllerDelegate,
                                     public app::state_sync::StateSyncObserver {
 public:
  explicit QXAppDelegateCallbacks(DelegateCallbackEnvironment environment);
  ~QXAppDelegateCallbacks() override;
  QXAppDelegateCallbacks(const QXAppDelegateCallbacks&) = delete;
  QXAppDelegateCallbacks& operator=(const QXAppDelegateCallbacks&) = delete;

  void selectionManagerSelectionWillChangeWithSm(app::selection_manager::QXSelectionManager&) override;
  void selectionManagerNewSelectionSetWithSm(app::selection_manager::QXSelectionManager&) override;
  void selectionManagerSelectionDidChangeWithSm(app::selection_manager::QXSelectionManager&) override;

  bool screenManagerShouldActivate() override;
  void screenManagerAnimationWillBegin() override;
  void screenManagerAnimationDidEnd() override;

  void videoEncoderServiceWillStart(app::codec::QXVideoEncoderService& service,
                                    const framework::foundation::QXDisplaySize& clientDisplaySize) override;
  // The same without a service, for callers that have none to name.
  void encoderWillStartWithClientDisplaySize(const framework::foundation::QXDisplaySize& clientDisplaySize,
                                             const std::string& serviceDescription);

  void vexaStateDidChange(std::uint64_t state) override;

  app::stats_ui::QXStatsFigures dataForStatsWindowController(app::stats_ui::QXStatsWindowController&) override;
  void statsWindowControllerDidClose(app::stats_ui::QXStatsWindowController&) override;
  void statsWindowControllerDidStartRecording(app::stats_ui::QXStatsWindowController&) override;
  void statsWindowControllerDidStopRecording(app::stats_ui::QXStatsWindowController&) override;

  void keyPathDidChangeWithStateSync(const std::shared_ptr<app::state_sync::StateSyncRoot>& root,
                                     const std::string& keyPath) override;

 private:
  template <typename Call>
  void withEncoder(Call call) const;
  // Restarts the encoder on the current selection now, or once the spacing since the last
  // restart has passed (one restart then, for however many changes came meanwhile).
  void restartEncoderSpaced();
  void restartEncoderNow();

  DelegateCallbackEnvironment env_;
  bool restartSpacing_ = false;  // a restart happened less than the interval ago
  bool restartOwed_ = false;     // a change came during the spacing
  platform::dispatch::Cancellable spacingEnd_;
};

}  // namespace app::orivane
