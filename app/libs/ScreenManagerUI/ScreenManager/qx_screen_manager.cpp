/*
 * Places the region and its placeholder windows from the current screen selection and moves them
 * between shown, hidden, full-screen and reversed states. A change is normally written to the
 * selection manager, and setup() reads it back from there to place the windows. activate() passes
 * its gates and then starts the pointer timer, whose ticks decide which overlay takes the mouse;
 * deactivateWithMiniWindow() undoes this. Transitions share one pattern: report the beginning,
 * keep the animation in a member, start it, and finish the state change in a completion block that
 * holds the manager weakly. The private accessors choose between the injected environment and the
 * process's own services.
 */
#include "app/libs/ScreenManagerUI/ScreenManager/qx_screen_manager.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>

#include <chrono>
#include <cmath>

#include "app/libs/ScreenManagerUI/Animations/qx_orivane_into_mini_window_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_orivane_into_reverse_window_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_orivane_selection_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_reverse_window_expand_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_reverse_window_in_orivane_animation.h"
#include "app/libs/ScreenManagerUI/Animations/qx_reverse_window_minimize_animation.h"
#include "app/libs/ScreenManagerUI/MiniWindow/qx_mini_window_controller.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"
#include "app/libs/ScreenManagerUI/ReverseWindow/qx_window_content_view_controller.h"
#include "app/libs/ScreenManagerUI/ScreenManager/qx_motion_tracking_pointer.h"
#include "app/libs/ScreenManagerUI/ScreenManager/qx_tracking_screen_list.h"
#include "app/libs/SelectionManager/ns_screen_extra.h"
#include "app/libs/ServerInternalMenu/qx_debug_event_window.h"
#include "framework/Foundation/qx_geometry.h"
#include "platform/coregraphics/ns_screen.h"

namespace app::screen_manager_ui {
namespace {

using framework::foundation::QXLogLevel;
namespace sm = app::selection_manager;

constexpr std::string_view kSource = "libs/ScreenManagerUI/QXScreenManager";
// Both names are Qt dynamic properties, so plain widgets can carry these flags without a subclass.
// A property that was not set reads as false.
constexpr const char* kIgnoresProperty = "QXIgnoresMouseEvents";
constexpr const char* kStatusItemProperty = "QXStatusItemWindow";

// The placeholders hold their delegate strongly; this one reaches the manager weakly.
class PlaceholderDelegate final : public QXOrivanePlaceholderDelegate {
 public:
  explicit PlaceholderDelegate(std::weak_ptr<QXScreenManager> manager) : manager_(std::move(manager)) {}
  void setSelectedScreen(const QXScreenWindowController::Screen& screen) override {
    if (const auto manager = manager_.lock()) manager->setSelectedScreen(screen);
  }

 private:
  // A strong pointer here would close a cycle from manager to placeholder to delegate and back,
  // and the manager's destructor would not run.
  std::weak_ptr<QXScreenManager> manager_;
};

// Shared edges count as inside, so a rectangle contains itself. isFullscreen() depends on this: a
// 1920 by 1080 selection at (0, 0) covers a screen of that size, and one of 1919 by 1080 does not.
// There is no tolerance for rounding.
bool containsRect(const CGRect& outer, const CGRect& inner) {
  return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y &&
         inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width &&
         inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
}

// The right and top edges are left out, so neighbouring windows do not both claim a point. With
// one window spanning x 0 to 1920 and the next starting at 1920, x = 1920 belongs to the second.
bool containsPoint(const CGRect& rect, CGPoint point) {
  return point.x >= rect.origin.x && point.y >= rect.origin.y && point.x < rect.origin.x + rect.size.width &&
         point.y < rect.origin.y + rect.size.height;
}

// A window's frame in global bottom-left coordinates.
CGRect windowFrame(const QWidget& window) {
  // Qt's geometry() leaves out the window manager's decoration and counts y downwards. On a
  // primary screen 1080 high, a window at y = 100 with height 200 gets the bottom-left y 1080 -
  // 100 - 200 = 780.
  const QRect g = window.geometry();
  return QXFlipRectOnPrimaryScreen({{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}});
}

// The cast to the clock's whole ticks truncates: on a nanosecond clock 1/30 s becomes 33,333,333
// ns.
std::chrono::steady_clock::duration mouseMovedInterval() {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(QXScreenManager::kMouseMovedInterval));
}

// Our ordinary windows: not the region's overlays, placeholders or panels, which never take focus.
bool isOrdinaryWindow(const QWidget& widget) {
  return widget.isWindow() && !widget.property(kStatusItemProperty).toBool() &&
         !widget.testAttribute(Qt::WA_ShowWithoutActivating) &&
         !(widget.windowFlags() & Qt::WindowDoesNotAcceptFocus) && widget.windowType() != Qt::ToolTip &&
         widget.windowType() != Qt::Popup;
}

// Brings forward the first visible ordinary window in Qt's list, whose order carries no meaning
// here, and stops. With no such window nothing happens.
void activateOrdinaryWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible() || !isOrdinaryWindow(*widget)) continue;
    widget->raise();
    widget->activateWindow();
    return;
  }
}

// X has no hiding of a whole application; minimising its windows gives up the focus as hiding does.
void minimizeOrdinaryWindows() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && isOrdinaryWindow(*widget)) widget->showMinimized();
  }
}

}  // namespace

// An overlay window keeps the flag itself. Another window gets it in two places: a property that
// QXWindowIgnoresMouseEvents() reads back, and the click-through state of its native window.
void QXSetWindowIgnoresMouseEvents(QWidget& window, bool ignores) {
  if (auto* overlay = dynamic_cast<QXOrivaneWindow*>(&window)) {
    overlay->setIgnoresMouseEvents(ignores);
    return;
  }
  // The validity test matters for the first call: an unset property reads as false, so without it
  // a first request for false would look like no change and skip the native call. Repeats return
  // here because hitTest() may ask on each move of the pointer.
  if (window.property(kIgnoresProperty).isValid() && window.property(kIgnoresProperty).toBool() == ignores) return;
  window.setProperty(kIgnoresProperty, ignores);
  if (const auto native = QXNativeWindow(window)) QXRegionWindowState().setClickThrough(native, ignores);
}

void QXSetWindowIsStatusItem(QWidget& window) { window.setProperty(kStatusItemProperty, true); }

bool QXWindowIgnoresMouseEvents(const QWidget& window) {
  if (const auto* overlay = dynamic_cast<const QXOrivaneWindow*>(&window)) return overlay->ignoresMouseEvents();
  return window.property(kIgnoresProperty).toBool();
}

namespace {
std::shared_ptr<QXScreenManager>& sharedSlot() {
  static std::shared_ptr<QXScreenManager> manager;
  return manager;
}
}  // namespace

const std::shared_ptr<QXScreenManager>& QXScreenManager::sharedScreenManager() {
  auto& manager = sharedSlot();
  // The slot is filled after create() returns, so nothing that init() reaches may ask for the
  // shared manager: it would find the slot empty and start building another.
  if (!manager) manager = create();
  return manager;
}

// Empties the slot without closing it for good: a later sharedScreenManager() call makes a new
// manager. Anyone still holding a copy of the pointer keeps the old one alive.
void QXScreenManager::releaseSharedScreenManager() { sharedSlot().reset(); }

void QXScreenManager::load(const framework::foundation::QXLogSink& sink) {
  if (sink) {
    sink(QXLogLevel::Info, "UI +[QXScreenManager load]", __LINE__, "QXOrivaneLog [ON]");
    return;
  }
  __QXComponentLog("UI", "+[QXScreenManager load]", "%s", "QXOrivaneLog [ON]");
}

std::shared_ptr<QXScreenManager> QXScreenManager::create(QXScreenManagerEnvironment environment) {
  // Construction takes two steps because init() hands out weak_from_this(), which is empty until a
  // shared_ptr owns the object. The constructor is private, which rules out make_shared.
  std::shared_ptr<QXScreenManager> manager(new QXScreenManager(std::move(environment)));
  manager->init();
  return manager;
}

QXScreenManager::QXScreenManager(QXScreenManagerEnvironment environment) : env_(std::move(environment)) {
  // Fills in the members that are used directly later. The selection manager, notification center
  // and sink may stay empty, since their accessors choose the fallback at each use.
  if (!env_.mainQueue) env_.mainQueue = platform::dispatch::main_queue();
  if (!env_.pointer) {
    // The 30 Hz tracking read asks the server only after motion and turns the answer with screens
    // read once per display change.
    ownPointer_ = std::make_shared<QXMotionTrackingPointer>(
        "", QXTrackingScreenList::create([] { return platform::coregraphics::screen_display_list(); },
                                         platform::coregraphics::system_reconfiguration_events()));
    // The pointer is kept twice: env_ reads it through the general interface, while ownPointer_
    // gives access to rest(). An injected pointer leaves ownPointer_ null and is not told to rest.
    env_.pointer = ownPointer_;
  }
  if (!env_.applicationIsActive) {
    env_.applicationIsActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
  }
  if (!env_.activateApplication) env_.activateApplication = activateOrdinaryWindow;
  if (!env_.hideApplication) env_.hideApplication = minimizeOrdinaryWindows;
}

QXScreenManager::~QXScreenManager() {
  // The weak references in the callbacks have already expired by now, so a late notification or
  // tick finds no manager. Releasing the registration and the timer here ends both sources before
  // the other members go.
  screenParameters_ = {};
  stopMouseMovedTimer();
}

void QXScreenManager::init() {
  orivane_ = std::make_shared<QXOrivaneController>();
  orivane_->setDelegate(this);
  if (auto* view = orivane_->selectionView()) view->toolbarViewController().setDelegate(this);
  // One delegate serves the three placeholders. weak_from_this() works here because create()
  // already holds the owning pointer.
  const auto placeholderDelegate = std::make_shared<PlaceholderDelegate>(weak_from_this());
  // Three placeholders and the region together cover four screens; setup() logs an error when
  // there are more.
  for (int i = 0; i < 3; ++i) {
    auto placeholder = std::make_shared<QXOrivanePlaceholder>();
    placeholder->setDelegate(placeholderDelegate);
    placeholders_.push_back(std::move(placeholder));
  }
  // The selection has to be in place before setup() below, which reads its screen and frame.
  selectionManager().setScreenSelection(QXScreenSelection::defaultSelection());
  // These raw pointers borrow from placeholders_ and orivane_, which are not replaced after
  // init(), so they stay valid for the manager's life. The order is also the search order of
  // mouseMoved(): placeholders first, the region last.
  for (const auto& placeholder : placeholders_) screenWindowControllers_.push_back(placeholder.get());
  screenWindowControllers_.push_back(orivane_.get());
  setup();
  miniWindowController_ = std::make_shared<QXMiniWindowController>();
  miniWindowController_->setOrivane(orivane_);
  if (auto* miniView = miniWindowController_->selectionView()) miniView->setEditTarget(this);
}

void QXScreenManager::initialize() {
  std::weak_ptr<QXScreenManager> weak = weak_from_this();
  // The block holds the manager weakly, so the observer does not keep it alive. Calling
  // initialize() again replaces the earlier registration.
  screenParameters_ = center().addObserverForName(kNSApplicationDidChangeScreenParametersNotification, [weak](const auto&) {
    if (const auto self = weak.lock()) self->didChangeScreenParameters();
  });
}

// Seams and logs.

sm::QXSelectionManager& QXScreenManager::selectionManager() const {
  return env_.selectionManager ? *env_.selectionManager : sm::QXSelectionManager::shared();
}

platform::foundation::NotificationCenter& QXScreenManager::center() const {
  return env_.notificationCenter ? *env_.notificationCenter : platform::foundation::NotificationCenter::defaultCenter();
}

const QXScreenSelection::Ptr& QXScreenManager::currentSelection() const { return selectionManager().screenSelection(); }

bool QXScreenManager::applicationIsActive() const { return env_.applicationIsActive(); }

bool QXScreenManager::reverseWindowVisible() const {
  return reverseWindowController_ && reverseWindowController_->window() && reverseWindowController_->window()->isVisible();
}

bool QXScreenManager::delegateAgreesToActivate() {
  const auto d = delegate();
  // No delegate, or one that has gone, counts as consent.
  return !d || d->screenManagerShouldActivate(*this);
}

void QXScreenManager::uiLog(const char* method, const std::string& text) const {
  // A sink receives even an empty text, with the method in the source and 0 for the line.
  if (env_.sink) {
    env_.sink(QXLogLevel::Info, std::string("UI ") + method, 0, text);
    return;
  }
  // The program's log drops the method, so a line without text would say nothing.
  if (!text.empty()) __QXComponentLog("UI", method, "%s", text.c_str());
}

void QXScreenManager::levelLog(QXLogLevel level, const std::string& text, int line) const {
  if (env_.sink) {
    env_.sink(level, kSource, line, text);
    return;
  }
  // The text goes in as an argument and not as the format, so braces inside it are printed as they
  // are.
  if (!text.empty()) framework::foundation::QXLog(kSource, line, level, "{}", text);
}

// Placing the windows.

void QXScreenManager::setup() {
  const auto& selection = currentSelection();
  // Without a valid screen the windows stay as they were placed before.
  if (!sm::isValid(selection->screen())) {
    levelLog(QXLogLevel::Error, "_screenSelection.screen is NOT isValid", __LINE__);
    return;
  }
  orivane_->setScreen(selection->screen());
  orivane_->setSelectionFrame(selection->frame());
  orivane_->setNativeSize(selection->clientSize());
  std::size_t used = 0;
  for (const auto& screen : platform::coregraphics::NSScreens()) {
    // The region's own screen gets no placeholder. With screens A, B and C and the region on B,
    // the first placeholder takes A, the second C, and the third is closed below.
    if (orivane_->screen() && screen == *orivane_->screen()) continue;
    if (used == placeholders_.size()) {
      levelLog(QXLogLevel::Error, "ran out of placeholders", __LINE__);
      break;
    }
    placeholders_[used]->setScreen(screen);
    uiLog("-[QXScreenManager __setup]", "placeholder: " + sm::QXScreenDescription(screen));
    ++used;
  }
  // Clearing the screen matters as much as closing: activateOrivane() shows the placeholders that
  // have a screen, and mouseMoved() passes over those without one.
  for (std::size_t i = used; i < placeholders_.size(); ++i) {
    placeholders_[i]->close();
    placeholders_[i]->setScreen(std::nullopt);
  }
}

// Activation.

void QXScreenManager::activate() {
  if (!applicationIsActive()) {
    // The tablet's selections ask for activation at will.
    if (auto line = inactiveLimit_.admitted([] { return std::string("app is not active, ignoring activation"); })) {
      levelLog(QXLogLevel::Error, *line, __LINE__);
    }
    return;
  }
  // The delegate is asked after the activity test, so it hears nothing while the application is
  // inactive.
  if (!delegateAgreesToActivate()) return;
  // A visible reverse window stands in for the region: it is brought forward, and neither the
  // region nor the timer is started.
  if (reverseWindowVisible()) {
    QWidget* window = reverseWindowController_->window();
    window->raise();
    window->activateWindow();
    return;
  }
  activateOrivane();
  // This flag lets a later deactivation through. activate() may run again while it is set; the
  // timer start then returns at once and the windows are shown afresh.
  orivaneActive_ = true;
}

void QXScreenManager::activateOrivane() {
  levelLog(QXLogLevel::Info, "", __LINE__);
  // A region still shrinking into the mini window would close the region shown now when it ends.
  stopIntoMiniWindowAnimation();
  startMouseMovedTimer();
  orivane_->showWindow();
  if (auto* view = orivane_->selectionView()) {
    // The alphas are set outright, so the region appears in full whatever values its views had
    // before.
    view->setToolbarAlpha(1);
    view->setMaskAlpha(1);
    view->setKnobsAlpha(1);
    view->startMarchingAntsAnimation();
  }
  for (const auto& placeholder : placeholders_) {
    if (placeholder->screen()) {
      placeholder->showWindow();
      if (QWidget* window = placeholder->window()) window->setWindowOpacity(1);
      uiLog("-[QXScreenManager __activateOrivane]", "placeholder: " + sm::QXScreenDescription(placeholder->screen()));
    } else {
      placeholder->close();
    }
  }
  miniWindowController_->close();
}

void QXScreenManager::stopIntoMiniWindowAnimation() {
  // A run that has ended reported its end from its own completion, so going on here would report
  // it twice. Stopping a live run also skips the orivane_->close() in that completion, which would
  // hide the region about to be shown.
  if (!intoMiniWindowAnimation_ || !intoMiniWindowAnimation_->isAnimating()) return;
  intoMiniWindowAnimation_->stopAnimation();
  // Its completion will not run now, so the animation's end (encoding resumes) is told here once.
  didAnimate();
}

// Deactivation.

void QXScreenManager::deactivate() {
  // While the reverse window is up, losing activity leaves everything as it is.
  // closeAndDeactivateApplication() has no such test.
  if (reverseWindowVisible()) return;
  deactivateWithMiniWindow(false, false);
}

void QXScreenManager::closeAndDeactivateApplication() { deactivateWithMiniWindow(false, true); }

void QXScreenManager::deactivateWithMiniWindow(bool withMiniWindow, bool appDeactivate) {
  // Clearing the flag first makes a repeated call harmless: hiding the application below can make
  // it inactive, and a deactivate() that follows from that returns here. An inactive region also
  // skips appDeactivate().
  if (!orivaneActive_) return;
  orivaneActive_ = false;
  if (auto* view = orivane_->selectionView()) view->stopMarchingAntsAnimation();
  if (auto* miniView = miniWindowController_->selectionView()) miniView->setEdit(false);
  stopMouseMovedTimer();
  for (const auto& placeholder : placeholders_) placeholder->close();
  willAnimate();
  auto animation = std::make_shared<QXOrivaneIntoMiniWindowAnimation>();
  animation->setOrivane(orivane_);
  if (withMiniWindow) animation->setMiniWindowController(miniWindowController_);
  intoMiniWindowAnimation_ = animation;
  animation->startAnimation();
  // The manager holds the animation and the animation holds this block, so a strong capture would
  // be a cycle.
  std::weak_ptr<QXScreenManager> weak = weak_from_this();
  animation->setCompletionBlock([weak] {
    const auto self = weak.lock();
    if (!self) return;
    // The region's window is closed at the end of the run, since the animation needs it on screen
    // until then.
    self->didAnimate();
    self->orivane_->close();
  });
  // Hiding does not wait for the animation. The overlays are not ordinary windows, so they are not
  // minimised while the run is still showing them.
  if (appDeactivate) this->appDeactivate();
}

void QXScreenManager::willAnimate() {
  if (const auto d = delegate()) d->screenManagerAnimationWillBegin(*this);
}

void QXScreenManager::didAnimate() {
  // Windows may have moved under a resting pointer. Forgetting the location makes the next tick
  // count as a move, so the mouse flags are worked out again.
  resetLastMouseMovedLocation();
  if (const auto d = delegate()) d->screenManagerAnimationDidEnd(*this);
}

void QXScreenManager::appDeactivate() {
  if (env_.hideApplication) env_.hideApplication();
}

void QXScreenManager::editSelection(NSMiniSelectionView&) {
  // Brings the application forward without showing the region; activate() is not called from here.
  miniWindowController_->setMouseExitDisabled(true);
  if (env_.activateApplication) env_.activateApplication();
}

// Selections.

void QXScreenManager::onSelectionManagerNewSelectionSet() {
  setup();
  // The region is placed even while hidden, but a new selection does not bring a hidden region up.
  if (applicationIsActive() && orivane_->window() && orivane_->window()->isVisible()) activate();
}

void QXScreenManager::didChangeScreenParameters() {
  uiLog("-[QXScreenManager __didChangeScreenParameters:]");
  // This is a copy of the shared pointer, not a reference, because the old selection is still read
  // while a new one is prepared and set.
  const auto current = currentSelection();
  if (sm::isValid(current->screen())) {
    // The screen is looked up again by identifier because the stored one may describe the display
    // before the change.
    const auto screen = sm::screenWithIdentifier(sm::identifier(*current->screen()));
    const CGRect frame = QXScreenFrame(screen);
    // Size alone is compared, so a display that merely moved, say from x = 0 to x = 1920, keeps
    // its selection. The same object is passed to the setter again so that the change goes through
    // it.
    if (current->originalScreenFrame().size == frame.size) {
      current->setScreen(screen);
      selectionManager().setScreenSelection(current);
    } else {
      auto next = QXScreenSelection::defaultSelectionForClientSize(current->clientSize(), screen);
      // After a resize the region keeps its size and is centred if it is strictly smaller in both
      // directions. A region of 800 by 500 on a screen of 1600 by 900 lands at (800 - 400, 450 -
      // 250) = (400, 200). One as wide or as high as the screen takes the default frame.
      if (next && current->frame().size.width < frame.size.width && current->frame().size.height < frame.size.height) {
        const CGSize size = current->frame().size;
        next->setFrame({{frame.size.width / 2 - size.width / 2, frame.size.height / 2 - size.height / 2}, size});
      }
      selectionManager().setScreenSelection(next);
    }
  } else {
    selectionManager().setScreenSelection(restoredValidScreenSelection());
  }
  if (applicationIsActive()) activate();
}

QXScreenSelection::Ptr QXScreenManager::restoredValidScreenSelection() const {
  const auto& current = currentSelection();
  auto fallback = QXScreenSelection::defaultSelectionForClientSize(current->clientSize());
  if (!current->screen()) return fallback;
  const CGRect stale = QXScreenFrame(current->screen());
  // Looks for a screen that now lies where the lost one was. A stale frame at (1920, 0) of 1920 by
  // 1080 is probed at its centre, (2880, 540). The whole frame must then match exactly, since a
  // display of another size could cover that point too.
  const auto found = sm::screenAtPoint(framework::foundation::QXCentroidFromRect(stale));
  if (!found || QXScreenFrame(found) != stale) return fallback;
  // A new object is filled so that the invalid selection stays unchanged.
  auto restored = std::make_shared<QXScreenSelection>();
  restored->setScreen(found);
  restored->setFrame(current->frame());
  restored->setClientSize(current->clientSize());
  return restored;
}

// Full screen.

bool QXScreenManager::isFullscreen() const {
  const auto& selection = currentSelection();
  const CGSize size = QXScreenFrame(orivane_->screen()).size;
  // The selection's frame is relative to its screen, hence the rectangle at (0, 0) for a screen
  // anywhere on the desktop. A selection larger than the screen counts as full screen as well.
  return containsRect(selection->frame(), {{0, 0}, size}) && orivane_->screen() == selection->screen();
}

void QXScreenManager::setFullscreen(bool fullscreen) {
  const auto current = currentSelection();
  if (fullscreen) {
    // Remembers the selection object itself, not a copy of its frame. The full-screen selection is
    // a separate object, so resizing that one does not alter what is restored.
    prevScreenSelection_ = current;
    setScreenSelection(QXScreenSelection::fullscreenSelectionForClientSize(current->clientSize(), current->screen()), true);
    return;
  }
  // With nothing remembered, the default for the same client size and screen is used. If the
  // remembered selection is on another screen, setScreenSelection() applies it without animation.
  setScreenSelection(prevScreenSelection_ ? prevScreenSelection_
                                          : QXScreenSelection::defaultSelectionForClientSize(current->clientSize(),
                                                                                             current->screen()),
                     true);
}

void QXScreenManager::setScreenSelection(const QXScreenSelection::Ptr& selection, bool animate) {
  if (!selection) return;
  if (!animate) {
    selectionManager().setScreenSelection(selection);
    return;
  }
  // The animation moves a frame within one screen, so a selection on another screen is applied at
  // once.
  if (selection->screen() != currentSelection()->screen()) {
    levelLog(QXLogLevel::Error, "currentScreen != newScreen", __LINE__);
    selectionManager().setScreenSelection(selection);
    return;
  }
  auto animation = std::make_shared<QXOrivaneSelectionAnimation>();
  animation->setOrivane(orivane_);
  animation->setDestinationFrame(selection->frame());
  willAnimate();
  selectionAnimation_ = animation;
  animation->startAnimation();
  std::weak_ptr<QXScreenManager> weak = weak_from_this();
  // The block holds the selection strongly so that it survives until the end. During the run
  // currentSelection() still returns the old one; the new one is set before didAnimate(), so a
  // delegate told of the end can already read it.
  animation->setCompletionBlock([weak, selection] {
    const auto self = weak.lock();
    if (!self) return;
    self->selectionManager().setScreenSelection(selection);
    self->didAnimate();
  });
}

// Mouse tracking.

void QXScreenManager::setIgnoresMouseEvents() {
  // Lets the mouse through every existing window in the list, interactive parts included. While
  // tracking runs, hitTest() takes this back when the pointer next moves over an interactive view.
  for (auto* controller : screenWindowControllers_) {
    if (QWidget* window = controller->window()) QXSetWindowIgnoresMouseEvents(*window, true);
  }
}

void QXScreenManager::startMouseMovedTimer() {
  if (mouseMovedTimer_) return;
  // The sentinel differs from a normal pointer position, so the first tick handles a resting
  // pointer too.
  resetLastMouseMovedLocation();
  // A new object for each start gives the ticks an identity to compare with;
  // scheduleMouseMovedCallback() writes through it, so it must exist first.
  mouseMovedTimer_ = std::make_shared<platform::dispatch::Cancellable>();
  scheduleMouseMovedCallback();
}

void QXScreenManager::stopMouseMovedTimer() {
  if (!mouseMovedTimer_) return;
  mouseMovedTimer_->cancel();
  mouseMovedTimer_.reset();
  if (ownPointer_) ownPointer_->rest();
}

void QXScreenManager::scheduleMouseMovedCallback() {
  std::weak_ptr<QXScreenManager> weak = weak_from_this();
  // Ticks of one run overwrite the value inside this object and leave the object itself in place,
  // so its address names the run. Each tick is a single shot that posts the next after its work,
  // so slow handlers delay ticks and do not pile them up.
  std::weak_ptr<platform::dispatch::Cancellable> timer = mouseMovedTimer_;
  *mouseMovedTimer_ = env_.mainQueue->postAfter(mouseMovedInterval(), [weak, timer] {
    // Holding the manager for the length of the tick keeps it alive while widget handlers run.
    const auto self = weak.lock();
    // A stopped timer's tick, or one of an earlier timer, does nothing.
    if (!self || timer.expired() || timer.lock() != self->mouseMovedTimer_) return;
    self->mouseMovedCallback();
    if (self->mouseMovedTimer_ == timer.lock()) self->scheduleMouseMovedCallback();
  });
}

void QXScreenManager::mouseMovedCallback() {
  const auto location = env_.pointer->mouse_location();
  // A failed read leaves the last location alone, and the next tick tries again.
  if (!location) return;
  const CGPoint point{location->x, location->y};
  // mouseMoved() expects a top-left event location and flips it back itself. On a primary screen
  // 1080 high, y = 300 is passed as 780 and becomes 300 again.
  if (point != lastMouseMovedLocation_) mouseMoved(QXFlipPointOnPrimaryScreen(point));
  lastMouseMovedLocation_ = point;
}

void QXScreenManager::mouseMoved(CGPoint eventLocation) {
  const CGPoint point = QXFlipPointOnPrimaryScreen(eventLocation);
  for (auto* controller : screenWindowControllers_) {
    if (!controller->screen()) continue;
    QWidget* window = hitTest(point, *controller);
    if (!window) continue;
    QWidget* content = controller->contentView();
    if (content) {
      const CGRect frame = windowFrame(*window);
      const CGPoint local{point.x - frame.origin.x, point.y - frame.origin.y};
      // Turns the offset from the window's bottom-left corner into Qt's top-left one. With the
      // window at (100, 200), a content height of 500 and the pointer at (150, 260), the offset
      // (50, 60) becomes (50, 440).
      const QPointF qtLocal(local.x, content->height() - local.y);
      QMouseEvent moved(QEvent::MouseMove, qtLocal, content->mapToGlobal(qtLocal), Qt::NoButton, Qt::NoButton,
                        Qt::NoModifier);
      // A window that lets the mouse through gets no moves from the system, so the content is
      // given one here. sendEvent() delivers before it returns, which lets the event live on the
      // stack.
      QCoreApplication::sendEvent(content, &moved);
    }
    // The first window under the pointer ends the search; those after it keep their mouse flags.
    break;
  }
}

QWidget* QXScreenManager::hitTest(CGPoint point, QXScreenWindowController& controller) {
  QWidget* window = controller.window();
  if (!window || !window->isVisible()) return nullptr;
  const CGRect frame = windowFrame(*window);
  if (!containsPoint(frame, point)) return nullptr;
  const CGPoint local{point.x - frame.origin.x, point.y - frame.origin.y};
  // The window takes the mouse where the controller finds a view and lets it through elsewhere.
  // The window is returned in both cases, so a non-null result means the point is inside its
  // frame, not over a view.
  QXSetWindowIgnoresMouseEvents(*window, controller.hitTest(local) == nullptr);
  return window;
}

// The delegates' operations.

void QXScreenManager::penUnitRenderingDownEvent() { setIgnoresMouseEvents(); }

void QXScreenManager::cursorUnitStatusChanged(bool active) { setDebugShowCGEvent(active); }

void QXScreenManager::cursorUnitRenderingEventAtPoint(CGPoint point, std::uint8_t eventType) {
  setDebugCGEventLocation(point);
  // Type 1 also opens the debug window; other types move one that is already open.
  if (eventType == 1) setDebugShowCGEvent(true);
}

void QXScreenManager::setSelectedScreen(const Screen& screen) {
  const auto& current = currentSelection();
  // Choosing the screen already in use keeps the present frame instead of resetting it to the
  // default.
  if (current->screen() == screen) return;
  selectionManager().setScreenSelection(QXScreenSelection::defaultSelectionForClientSize(current->clientSize(), screen));
}

void QXScreenManager::orivaneSelectionWillChange(QXOrivaneController&) { selectionManager().selectionWillChange(); }

void QXScreenManager::orivaneSelectionDidChange(QXOrivaneController& controller) {
  uiLog("-[QXScreenManager orivaneSelectionDidChange:]");
  // The frame is written into the current selection in place, before the selection manager is
  // told, so that its listeners can read the new value.
  currentSelection()->setFrame(controller.selectionFrame());
  selectionManager().selectionDidChange();
}

void QXScreenManager::orivaneToolbarCloseButtonPressed(QXOrivaneToolbarViewController&, QAbstractButton*) {
  deactivateWithMiniWindow(false, true);
}

void QXScreenManager::orivaneToolbarMinimizeButtonPressed(QXOrivaneToolbarViewController&, QAbstractButton*) {
  levelLog(QXLogLevel::Info, "", __LINE__);
  // Minimises the ordinary windows and leaves orivaneActive_ and the timer as they are, unlike the
  // close button.
  appDeactivate();
}

void QXScreenManager::orivaneToolbarZoomButtonPressed(QXOrivaneToolbarViewController&, QAbstractButton*) {
  levelLog(QXLogLevel::Info, "", __LINE__);
  setFullscreen(!isFullscreen());
}

void QXScreenManager::orivaneToolbarPreferencesButtonPressed(QXOrivaneToolbarViewController&, QAbstractButton*) {}

// The reverse window.

void QXScreenManager::reverseToWindowController(std::shared_ptr<QXWindowController> controller) {
  reverseToViewController(std::make_shared<QXWindowContentViewController>(std::move(controller)));
}

void QXScreenManager::reverseToViewController(std::shared_ptr<QXViewController> controller) {
  setIgnoresMouseEvents();
  // The reverse window is made at the first use and kept for later ones.
  if (!reverseWindowController_) {
    reverseWindowController_ = std::make_shared<QXReverseWindowController>();
    reverseWindowController_->setDelegate(this);
  }
  setIgnoresMouseEvents();
  reverseWindowController_->setRootViewContoller(controller);
  auto animation = std::make_shared<QXOrivaneIntoReverseWindowAnimation>();
  animation->setOrivane(orivane_);
  animation->setReverseWindowController(reverseWindowController_);
  animation->setPlaceholders(QXWeakPlaceholdersOf(placeholders_));
  // One beginning is reported for two animations in a row; the matching end comes from the
  // completion of the second.
  willAnimate();
  reverseAnimation_ = animation;
  animation->startAnimation();
  std::weak_ptr<QXScreenManager> weak = weak_from_this();
  // The hosted controller may go away during the first run, so it is not kept alive here. The
  // content size is then zero by zero.
  std::weak_ptr<QXViewController> hosted = controller;
  animation->setCompletionBlock([weak, hosted] {
    const auto self = weak.lock();
    if (!self) return;
    // The pointer timer is not stopped for this transition, so a tick may have made an overlay
    // take the mouse again in the meantime.
    self->setIgnoresMouseEvents();
    auto expand = std::make_shared<QXReverseWindowExpandAnimation>();
    expand->setReverseWindowController(self->reverseWindowController_);
    const auto view = hosted.lock();
    const CGSize size = view && view->view() ? CGSize{double(view->view()->width()), double(view->view()->height())} : CGSize{};
    self->uiLog("-[QXScreenManager reverseToViewController:]_block_invoke",
                "newContentSize: " + framework::foundation::QXStringFromSize(size));
    expand->setContentSize(size);
    // A separate member is needed because this code runs inside the completion of
    // reverseAnimation_; assigning to that one could destroy the block while it runs.
    self->reverseFollowUpAnimation_ = expand;
    expand->startAnimation();
    expand->setCompletionBlock([weak] {
      if (const auto manager = weak.lock()) manager->didAnimate();
    });
  });
}

void QXScreenManager::reverseWindowControllerDidSelectClose(QXReverseWindowController& controller, QAbstractButton*) {
  // If the delegate refuses the region, the reverse window just closes. No animation was reported
  // as begun, so no end is due.
  if (!delegateAgreesToActivate()) {
    controller.close();
    return;
  }
  auto animation = std::make_shared<QXReverseWindowMinimizeAnimation>();
  animation->setReverseWindowController(reverseWindowController_);
  // The window shrinks to the region's toolbar first, and the second animation then brings the
  // region back from there.
  animation->setDestinationFrame(orivane_->toolbarFrame());
  willAnimate();
  reverseAnimation_ = animation;
  animation->startAnimation();
  std::weak_ptr<QXScreenManager> weak = weak_from_this();
  animation->setCompletionBlock([weak] {
    const auto self = weak.lock();
    if (!self) return;
    auto back = std::make_shared<QXReverseWindowInOrivaneAnimation>();
    back->setOrivane(self->orivane_);
    back->setReverseWindowController(self->reverseWindowController_);
    back->setPlaceholders(QXWeakPlaceholdersOf(self->placeholders_));
    self->reverseFollowUpAnimation_ = back;
    back->startAnimation();
    back->setCompletionBlock([weak] {
      if (const auto manager = weak.lock()) manager->didAnimate();
    });
  });
  levelLog(QXLogLevel::Info, "", __LINE__);
}

// The debug event window.

app::server_internal_menu::QXDebugEventWindow* QXScreenManager::debugEventWindow() const { return debugEventWindow_.get(); }

void QXScreenManager::setDebugShowCGEvent(bool show) {
  if (show == debugEventWindowVisible_) return;
  if (!show) {
    // The window is closed and destroyed, so the next show builds a new one and debugEventWindow()
    // returns null until then.
    if (debugEventWindow_) debugEventWindow_->close();
    debugEventWindow_.reset();
  } else {
    if (!debugEventWindow_) debugEventWindow_ = std::make_unique<app::server_internal_menu::QXDebugEventWindow>();
    debugEventWindow_->show();
    debugEventWindow_->raise();
  }
  debugEventWindowVisible_ = show;
}

void QXScreenManager::setDebugCGEventLocation(CGPoint point) {
  // Without an open window the point is dropped and not kept for later. Otherwise it is rounded to
  // whole pixels: (99.6, 200.4) becomes (100, 200).
  if (!debugEventWindow_) return;
  // Qt places windows in the event's own top-left coordinates, so the point needs no flip.
  debugEventWindow_->setCenter(QPoint(int(std::lround(point.x)), int(std::lround(point.y))));
}

}  // namespace app::screen_manager_ui
