// ScreenArrangement/Server: the state tree's list of this computer's screens and its selected
// index kept in step with the mirrored region, and the product display placed beside another
// screen when the tablet or the settings pane asks. Everything runs on the main queue: the
// reconfiguration reports (event thread) and the tablet's move (stream receiver thread) are posted
// there, so one display transaction never overlaps another.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_system.h"
#include "app/libs/Vexa/SystemDisplayManager/Common/vx_system_display.h"
#include "app/libs/Vexa/qx_vexa_service.h"
#include "framework/Foundation/qx_log_sink.h"
#include "platform/coregraphics/display_reconfiguration.h"
#include "platform/coregraphics/ns_screen.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"

namespace app::runtime_system {
class TRGlobal;
}
namespace app::selection_manager {
class QXSelectionManager;
}

namespace app::screen_arrangement {

using platform::coregraphics::NSScreen;
using framework::foundation::CGPoint;

// Move request values.
enum QXArrangementDirection : std::uint64_t { QXDirectionLeft = 0, QXDirectionRight, QXDirectionTop, QXDirectionBottom };
enum QXArrangementAlignment : std::uint64_t {
  QXAlignmentCenter = 0,
  QXAlignmentTop,
  QXAlignmentBottom,
  QXAlignmentLeading,
  QXAlignmentTrailing
};

inline constexpr std::uint32_t kVexaVirtualDisplayVendorNumber = 0xEEEF;
inline constexpr std::uint32_t kAppleDisplayVendorNumber = 0x05AC;

// Moves the region to a screen (the screen manager's setSelectedScreen).
class QXArrangementScreenManager {
 public:
  virtual ~QXArrangementScreenManager() = default;
  virtual void setSelectedScreen(const NSScreen& screen) = 0;
};

// The program's: the region of `selections` moves to a screen it is not on, keeping its client
// size (centred there); on its own screen it is left alone.
std::shared_ptr<QXArrangementScreenManager> selectionScreenManager(selection_manager::QXSelectionManager& selections);

// Empty fields take the program's own.
struct QXScreenArrangementEnvironment {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  vexa::VXSystemDisplayManager* displayManager = nullptr;
  runtime_system::TRGlobal* tree = nullptr;
  platform::foundation::NotificationCenter* center = nullptr;
  std::shared_ptr<platform::coregraphics::ReconfigurationEvents> reconfiguration;
  // The display list the move's transaction runs on.
  std::shared_ptr<platform::coregraphics::DisplayList> displays;
  // The windowing system's screens, in its order.
  std::function<std::vector<NSScreen>()> screens;
  // The product display's id (0: none) and the screen of the current selection.
  std::function<std::uint32_t()> vexaDisplayID;
  std::function<std::optional<NSScreen>()> selectionScreen;
  std::shared_ptr<QXArrangementScreenManager> screenManager;
  std::function<void(const std::string& path)> openFile;
  framework::foundation::QXLogSink log;
};

class QXScreenArrangementManager final : public vexa::QXVexaServiceObserver,
                                         public runtime_system::QXCoreStateSystemKeypathObserver,
                                         public std::enable_shared_from_this<QXScreenArrangementManager> {
 public:
  static std::shared_ptr<QXScreenArrangementManager> sharedManager();
  // Registers the reconfiguration callback and the host observations.
  static std::shared_ptr<QXScreenArrangementManager> make(QXScreenArrangementEnvironment environment);
  explicit QXScreenArrangementManager(QXScreenArrangementEnvironment environment);
  ~QXScreenArrangementManager() override;

  // From any thread; runs on the main queue.
  void didReceiveMoveVexaScreenInDirection(std::uint64_t direction, std::uint64_t alignment) override;
  void didReceiveDisplaySystemPreferences() override;

  void systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system, const std::string& keypath) override;

  // Main queue.
  void updateScreenRuntime();
  void updateSelectedScreenRuntime(bool preferVexa);
  void hostDidConnect();
  void hostDidDisconnect();
  std::optional<NSScreen> selectedScreen() const;

  static std::uint32_t vendorForScreen(const vexa::VXSystemDisplay& display);
  // The screen frame in global display space (top-left of the primary screen, y down).
  static platform::coregraphics::Rect CGDisplayFrameForScreen(const NSScreen& screen, const std::vector<NSScreen>& screens);
  // Furthest in `direction` (first wins ties); none for a direction above 3 or no candidates.
  static std::optional<NSScreen> screenFurthestInDirection(std::uint64_t direction, const std::vector<NSScreen>& candidates,
                                                           const std::vector<NSScreen>& screens);
  // The new origin of `own` beside `target`; none for an alignment above 4.
  static std::optional<CGPoint> originBeside(std::uint64_t direction, std::uint64_t alignment,
                                             const platform::coregraphics::Rect& own,
                                             const platform::coregraphics::Rect& target);

 private:
  void start();
  void move(std::uint64_t direction, std::uint64_t alignment);
  bool disableMirroringIfNeeded();
  void moveVexaScreenOrigin(CGPoint origin);
  // Runs `task` on the main queue while the manager lives.
  void onMain(std::function<void(QXScreenArrangementManager&)> task);

  QXScreenArrangementEnvironment env_;
  framework::foundation::QXLogWriter log_;
  platform::coregraphics::ReconfigurationRegistration reconfiguration_;
  platform::foundation::NotificationRegistration connected_, disconnected_, selectionChanged_;
  bool observingIndex_ = false;
};

}  // namespace app::screen_arrangement
