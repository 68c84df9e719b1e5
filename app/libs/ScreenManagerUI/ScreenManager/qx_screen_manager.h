// QXScreenManager: the one object that puts the mirrored region on the screens. It owns the region
// controller, the three placeholders, the mini window and (once asked) the reverse window; shows
// and hides them as the application becomes active or inactive; follows new selections and
// display changes; toggles the full-screen selection; runs the transition animations; and lets the
// pointer through its overlay windows except over their interactive views, which it finds by
// polling the pointer every 1/30 s. Every change of the region goes through the selection
// manager's setter. Made with create() (the program's one through sharedScreenManager()); the
// delegate is held weakly. Main thread only.
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/libs/Event/OrivaneRendering/qx_cursor_unit.h"
#include "app/libs/Event/OrivaneRendering/qx_pen_unit.h"
#include "app/libs/ScreenManagerUI/MiniWindow/ns_mini_selection_view.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_orivane_controller.h"
#include "app/libs/ScreenManagerUI/Placeholder/qx_orivane_placeholder.h"
#include "app/libs/ScreenManagerUI/ReverseWindow/qx_reverse_window_controller.h"
#include "app/libs/ScreenManagerUI/ScreenManager/qx_screen_parameters_notifier.h"
#include "app/libs/SelectionManager/qx_selection_manager.h"
#include "engine/sorvik_utils/log.h"
#include "framework/Foundation/qx_log_sink.h"
#include "platform/coregraphics/pointer.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"

namespace app::server_internal_menu {
class QXDebugEventWindow;
}

namespace app::screen_manager_ui {

class QXFrameAnimation;
class QXMiniWindowController;
class QXMotionTrackingPointer;
class QXOrivaneIntoMiniWindowAnimation;
class QXScreenManager;
class QXViewController;

// Every operation is optional: the defaults agree and do nothing.
class QXScreenManagerDelegate {
 public:
  virtual ~QXScreenManagerDelegate() = default;
  virtual bool screenManagerShouldActivate(QXScreenManager&) { return true; }
  virtual void screenManagerAnimationWillBegin(QXScreenManager&) {}
  virtual void screenManagerAnimationDidEnd(QXScreenManager&) {}
};

// What the manager asks of the program; empty members take the program's own.
struct QXScreenManagerEnvironment {
  // Where the tracking timer runs (the program's main queue).
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  // The shared selection manager.
  app::selection_manager::QXSelectionManager* selectionManager = nullptr;
  // The default center.
  platform::foundation::NotificationCenter* notificationCenter = nullptr;
  // The X pointer.
  std::shared_ptr<platform::coregraphics::Pointer> pointer;
  // Whether one of the application's windows has the focus (Qt's application state).
  std::function<bool()> applicationIsActive;
  // Brings the application forward, ignoring other applications.
  std::function<void()> activateApplication;
  // Hides the application's ordinary windows.
  std::function<void()> hideApplication;
  // The engine's log.
  framework::foundation::QXLogSink sink;
};

class QXScreenManager final : public std::enable_shared_from_this<QXScreenManager>,
                              public app::event_rendering::QXPenUnitDelegate,
                              public app::event_rendering::QXCursorUnitDelegate,
                              public QXReverseWindowControllerDelegate,
                              public QXOrivaneToolbarProtocol,
                              public QXOrivaneDelegate,
                              public QXMiniSelectionEditTarget {
 public:
  using Screen = QXScreenWindowController::Screen;

  static constexpr framework::foundation::CGPoint kNoMouseLocation{-10000, -10000};
  static constexpr double kMouseMovedInterval = 1.0 / 30.0;

  // The program's manager, made at the first call.
  static const std::shared_ptr<QXScreenManager>& sharedScreenManager();
  // Lets the program's manager go with its windows, while the application still exists.
  static void releaseSharedScreenManager();
  // "QXOrivaneLog [ON]" under "UI".
  static void load(const framework::foundation::QXLogSink& sink = {});
  static std::shared_ptr<QXScreenManager> create(QXScreenManagerEnvironment environment = {});
  ~QXScreenManager() override;

  // Follows the display-change notification from now on.
  void initialize();

  void activate();
  void deactivate();
  void closeAndDeactivateApplication();
  bool isActive() const { return orivaneActive_; }

  bool isFullscreen() const;
  void setFullscreen(bool fullscreen);
  void setScreenSelection(const QXScreenSelection::Ptr& selection, bool animate);

  // Every window of screenWindowControllers ignores the mouse.
  void setIgnoresMouseEvents();
  void onSelectionManagerNewSelectionSet();

  // Nothing in the program enters the reverse window; the path is complete.
  void reverseToWindowController(std::shared_ptr<QXWindowController> controller);
  void reverseToViewController(std::shared_ptr<QXViewController> controller);

  void setDebugShowCGEvent(bool show);
  // A global top-left event point.
  void setDebugCGEventLocation(framework::foundation::CGPoint point);

  std::shared_ptr<QXScreenManagerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<QXScreenManagerDelegate> delegate) { delegate_ = std::move(delegate); }

  const std::shared_ptr<QXOrivaneController>& orivane() const { return orivane_; }
  const std::vector<std::shared_ptr<QXOrivanePlaceholder>>& placeholders() const { return placeholders_; }
  const std::vector<QXScreenWindowController*>& screenWindowControllers() const { return screenWindowControllers_; }
  const std::shared_ptr<QXMiniWindowController>& miniWindowController() const { return miniWindowController_; }
  const std::shared_ptr<QXReverseWindowController>& reverseWindowController() const { return reverseWindowController_; }
  app::server_internal_menu::QXDebugEventWindow* debugEventWindow() const;
  bool debugEventWindowVisible() const { return debugEventWindowVisible_; }
  const QXScreenSelection::Ptr& prevScreenSelection() const { return prevScreenSelection_; }
  bool isTrackingMouse() const { return mouseMovedTimer_ != nullptr; }
  framework::foundation::CGPoint lastMouseMovedLocation() const { return lastMouseMovedLocation_; }

  // The units' reports.
  void penUnitRenderingDownEvent() override;
  void cursorUnitStatusChanged(bool active) override;
  void cursorUnitRenderingEventAtPoint(framework::foundation::CGPoint point, std::uint8_t eventType) override;
  // The placeholders' button.
  void setSelectedScreen(const Screen& screen);
  void orivaneSelectionWillChange(QXOrivaneController& controller) override;
  void orivaneSelectionDidChange(QXOrivaneController& controller) override;
  void orivaneToolbarCloseButtonPressed(QXOrivaneToolbarViewController&, QAbstractButton*) override;
  void orivaneToolbarMinimizeButtonPressed(QXOrivaneToolbarViewController&, QAbstractButton*) override;
  void orivaneToolbarZoomButtonPressed(QXOrivaneToolbarViewController&, QAbstractButton*) override;
  void orivaneToolbarPreferencesButtonPressed(QXOrivaneToolbarViewController&, QAbstractButton*) override;
  void reverseWindowControllerDidSelectClose(QXReverseWindowController& controller, QAbstractButton* sender) override;
  // The mini window's edit action.
  void editSelection(NSMiniSelectionView& sender) override;

 private:
  explicit QXScreenManager(QXScreenManagerEnvironment environment);
  void init();

  app::selection_manager::QXSelectionManager& selectionManager() const;
  platform::foundation::NotificationCenter& center() const;
  const QXScreenSelection::Ptr& currentSelection() const;
  bool applicationIsActive() const;
  bool reverseWindowVisible() const;
  bool delegateAgreesToActivate();
  void uiLog(const char* method, const std::string& text = {}) const;
  void levelLog(framework::foundation::QXLogLevel level, const std::string& text, int line) const;

  void setup();
  void activateOrivane();
  void stopIntoMiniWindowAnimation();
  void deactivateWithMiniWindow(bool withMiniWindow, bool appDeactivate);
  void willAnimate();
  void didAnimate();
  void appDeactivate();
  void didChangeScreenParameters();
  QXScreenSelection::Ptr restoredValidScreenSelection() const;
  void startMouseMovedTimer();
  void stopMouseMovedTimer();
  void scheduleMouseMovedCallback();
  void mouseMovedCallback();
  void resetLastMouseMovedLocation() { lastMouseMovedLocation_ = kNoMouseLocation; }
  // A global top-left event location.
  void mouseMoved(framework::foundation::CGPoint eventLocation);
  QWidget* hitTest(framework::foundation::CGPoint point, QXScreenWindowController& controller);

  QXScreenManagerEnvironment env_;
  // The pointer made here when the environment gave none; it rests while the timer is stopped.
  std::shared_ptr<QXMotionTrackingPointer> ownPointer_;
  std::shared_ptr<QXOrivaneController> orivane_;
  std::vector<std::shared_ptr<QXOrivanePlaceholder>> placeholders_;
  std::vector<QXScreenWindowController*> screenWindowControllers_;
  std::unique_ptr<app::server_internal_menu::QXDebugEventWindow> debugEventWindow_;
  bool debugEventWindowVisible_ = false;
  std::shared_ptr<QXMiniWindowController> miniWindowController_;
  bool orivaneActive_ = false;
  QXScreenSelection::Ptr prevScreenSelection_;
  // Present while tracking; its flag is what cancels the pending tick.
  std::shared_ptr<platform::dispatch::Cancellable> mouseMovedTimer_;
  framework::foundation::CGPoint lastMouseMovedLocation_ = kNoMouseLocation;
  std::shared_ptr<QXReverseWindowController> reverseWindowController_;
  std::weak_ptr<QXScreenManagerDelegate> delegate_;
  platform::foundation::NotificationRegistration screenParameters_;
  // The runs still to end: a run's end comes later than its start returns, and only while it lives.
  std::shared_ptr<QXOrivaneIntoMiniWindowAnimation> intoMiniWindowAnimation_;
  std::shared_ptr<QXFrameAnimation> selectionAnimation_;
  std::shared_ptr<QXFrameAnimation> reverseAnimation_;
  std::shared_ptr<QXFrameAnimation> reverseFollowUpAnimation_;
  sorvik_utils::log::RateLimit inactiveLimit_;
};

// The ignore flag of any region top-level; the overlay window keeps its own, others a property.
void QXSetWindowIgnoresMouseEvents(QWidget& window, bool ignores);
bool QXWindowIgnoresMouseEvents(const QWidget& window);

// Marks a window that stands in for the status item: like a status item it is neither minimised
// when the application hides nor the window an activation brings forward.
void QXSetWindowIsStatusItem(QWidget& window);

}  // namespace app::screen_manager_ui
