/*
 * Covers a screen with a translucent grey window that carries a message and a button for choosing
 * that display. The controller builds the window from its UI form, and showing it fits it to the
 * screen, raises it and registers the message's rectangle as a tracked area. The window turns
 * pointer moves and leaves into enter and exit callbacks for such areas, which the controller
 * logs. A button click passes the controller's screen to the delegate. Areas are identified by
 * tags, and the controller holds one tag at a time, replaced on each showing.
 */
#include "app/libs/ScreenManagerUI/Placeholder/qx_orivane_placeholder.h"

#include <QMouseEvent>
#include <QPainter>

#include <atomic>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_first_mouse_view.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_region_log.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"
#include "ui_QXOrivanePlaceholder.h"
#include "app/libs/ScreenManagerUI/qx_screen_selection.h"
#include "app/libs/L10n/Foundation/linux/l10n_linux.h"

namespace app::screen_manager_ui {
namespace {

constexpr std::string_view kSource = "libs/ScreenManagerUI/Placeholder/QXOrivanePlaceholder";
constexpr double kWindowAlpha = 0.7;
constexpr double kMessageAlpha = 0.9;
constexpr double kMessageCornerRadius = 5;

// Shared by all placeholders in the process; the first window is titled "Placeholder 0".
std::atomic<std::uint32_t> placeholderCounter{0};

}  // namespace

QXOrivanePlaceholderWindow::QXOrivanePlaceholderWindow() {
  QXPrepareRegionTopLevel(*this, true);
  QXSetWindowLevel(*this, platform::windowing::kRegionWindowLevel);
  setFocusPolicy(Qt::NoFocus);
  // Without tracking, Qt sends moves only while a button is held, and hovering would go unnoticed.
  setMouseTracking(true);
}

QXOrivanePlaceholderWindow::Tag QXOrivanePlaceholderWindow::addTrackingRect(QRect rect, std::function<void(bool)> onCrossing) {
  const Tag tag = nextTag_++;
  // An area starts as not inside, so a pointer already over it is reported on the next move, not
  // at registration.
  tracking_[tag] = Tracking{rect, std::move(onCrossing), false};
  return tag;
}

void QXOrivanePlaceholderWindow::removeTrackingRect(Tag tag) { tracking_.erase(tag); }

void QXOrivanePlaceholderWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Source mode replaces the pixels instead of blending, so repainting does not build up the grey
  // beyond its 0.7 alpha.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  QColor grey = interface_helpers::QXAppearanceMac::defaultGrayColor();
  grey.setAlphaF(float(kWindowAlpha));
  painter.fillRect(rect(), grey);
}

void QXOrivanePlaceholderWindow::mouseMoveEvent(QMouseEvent* event) {
  QWidget::mouseMoveEvent(event);
  track(event->position().toPoint());
}

void QXOrivanePlaceholderWindow::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // No position counts as outside every area, so an area the pointer was in gets its exit when the
  // pointer leaves the window.
  track(std::nullopt);
}

void QXOrivanePlaceholderWindow::track(std::optional<QPoint> pointer) {
  // Copied: a crossing may change the areas.
  auto areas = tracking_;
  for (auto& [tag, area] : areas) {
    const bool inside = pointer && area.rect.contains(*pointer);
    // Looked up again in the live map because an earlier callback may have removed this area. The
    // new state is stored before the callback runs, so a nested call does not report the same
    // crossing twice. Areas added by a callback wait for the next pointer event.
    auto it = tracking_.find(tag);
    if (it == tracking_.end() || inside == it->second.inside) continue;
    it->second.inside = inside;
    if (area.onCrossing) area.onCrossing(inside);
  }
}

std::unique_ptr<QXOrivanePlaceholder> QXOrivanePlaceholder::orivanePlaceholderForScreen(Screen screen) {
  return std::make_unique<QXOrivanePlaceholder>(std::move(screen));
}

// The form must be set up and the window and message view stored before awakeFromUi, which styles
// the one and titles the other. The window is the connection's context object, so the click
// handler goes when the window does.
QXOrivanePlaceholder::QXOrivanePlaceholder() {
  auto* window = new QXOrivanePlaceholderWindow;
  Ui::QXOrivanePlaceholder ui;
  ui.setupUi(window);
  ::app::libs::l10n::QXL10nLocalizeTree(window);
  setWindow(window);
  innerMessageView_ = ui.innerMessageView;
  selectDisplayButton_ = ui.selectDisplayButton;
  QObject::connect(selectDisplayButton_, &QPushButton::clicked, window, [this] { selectDisplayAction(); });
  awakeFromUi();
}

QXOrivanePlaceholder::QXOrivanePlaceholder(Screen screen) : QXOrivanePlaceholder() { setScreen(std::move(screen)); }

QXOrivanePlaceholder::~QXOrivanePlaceholder() {
  // The registered callback captures this object, so it is removed in case the window lives
  // longer.
  if (messageTrackingRectTag_ > 0 && placeholderWindow()) placeholderWindow()->removeTrackingRect(messageTrackingRectTag_);
}

QXOrivanePlaceholderWindow* QXOrivanePlaceholder::placeholderWindow() const {
  // Valid only while the window is the one the constructor made; the cast is unchecked.
  return static_cast<QXOrivanePlaceholderWindow*>(window());
}

double QXOrivanePlaceholder::messageBorderWidth() const {
  const double scale = screen() ? screen()->backingScaleFactor : 1.0;
  // One device pixel in points: a scale of 2 gives 0.5. A missing screen, or a scale of zero or
  // less, counts as 1.
  return 1.0 / (scale > 0 ? scale : 1.0);
}

void QXOrivanePlaceholder::applyMessageStyle() {
  QColor fill = interface_helpers::QXAppearanceMac::defaultDarkGrayColor();
  fill.setAlphaF(float(kMessageAlpha));
  // The cast relies on the form declaring innerMessageView as a QXFirstMouseView.
  static_cast<QXFirstMouseView*>(innerMessageView_.data())
      ->setBackground(fill, kMessageCornerRadius, fill, messageBorderWidth());
}

void QXOrivanePlaceholder::awakeFromUi() {
  applyMessageStyle();
  window()->setWindowTitle(QString::asprintf("Placeholder %u", placeholderCounter.fetch_add(1)));
}

void QXOrivanePlaceholder::showWindow() {
  auto* window = placeholderWindow();
  window->setGeometry(QXWindowGeometryForScreenFrame(QXScreenFrame(screen())));
  // The border follows the screen the placeholder now covers.
  applyMessageStyle();
  QXScreenWindowController::showWindow();
  QXApplyStickyAbove(*window);
  QXOrderFront(*window);
  // On a repeated showing the old area goes first, otherwise both would report crossings. The exit
  // is called by hand because removal reports nothing and the new area starts as outside.
  if (messageTrackingRectTag_ > 0) {
    window->removeTrackingRect(messageTrackingRectTag_);
    mouseExited();
  }
  // Forces any pending layout now, since geometry() could otherwise still hold the message's old
  // rectangle. The area keeps a copy of that rectangle and does not follow later layout changes.
  window->layout()->activate();
  messageTrackingRectTag_ = window->addTrackingRect(innerMessageView_->geometry(), [this](bool inside) {
    if (inside) {
      mouseEntered();
    } else {
      mouseExited();
    }
  });
  QXRegionSourceLog(framework::foundation::QXLogLevel::Info, kSource, __LINE__, "");
}

void QXOrivanePlaceholder::mouseEntered() { QXRegionUILog(__func__); }
void QXOrivanePlaceholder::mouseExited() { QXRegionUILog(__func__); }

void QXOrivanePlaceholder::selectDisplayAction() {
  QXRegionUILog(__func__);
  // Without a delegate the click is only logged.
  if (delegate_) delegate_->setSelectedScreen(screen());
}

}  // namespace app::screen_manager_ui
