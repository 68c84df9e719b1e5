/*
 * Shows the pairing code and its text in a small always-on-top window, of which the process keeps
 * one shared instance. Showing the window does not fill it: the activation event reaches an event
 * filter, which calls update, and update builds a new provider to read the current payload.
 * Closing destroys the shared controller, so the next show starts from nothing.
 */
#include "app/libs/QRCode/ServerUI/qx_qrcode_server_window_controller.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QVBoxLayout>

#include "app/libs/QRCode/ServerUI/qx_qrcode_image_rep.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"

namespace app::qrcode {
namespace {

// The window's activation is its "becomes key".
class KeyWatcher final : public QObject {
 public:
  explicit KeyWatcher(QXQRCodeServerWindowController& owner) : owner_(owner) {}
  // Only observes: the event is passed on to the base filter, so the window still handles its own
  // activation.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowActivate) owner_.update();
    return QObject::eventFilter(watched, event);
  }

 private:
  QXQRCodeServerWindowController& owner_;
};

// The size is settled before the frame is read, since centring depends on it. The frame includes
// the title bar, and move places the frame's corner, so the whole window is centred in the screen
// area left free by system bars.
void centre(QWidget& window) {
  window.adjustSize();
  const QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = window.frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window.move(frame.topLeft());
}

// Built on first use and destroyed at process exit, possibly after the Qt application object,
// which the controller's destructor allows for.
std::unique_ptr<QXQRCodeServerWindowController>& sharedWindow() {
  static std::unique_ptr<QXQRCodeServerWindowController> controller;
  return controller;
}

}  // namespace

QXQRCodeServerWindowController::QXQRCodeServerWindowController(MakeProvider makeProvider)
    : makeProvider_(std::move(makeProvider)) {
  if (!makeProvider_) makeProvider_ = [] { return std::make_unique<QXQRCodeImageRep>(); };
  window_ = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
  window_->setObjectName("QXQRCodeServerWindow");
  window_->setWindowTitle("Tessaron Drennor");
  window_->setAutoFillBackground(true);
  QPalette palette = window_->palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::WindowText, Qt::black);
  window_->setPalette(palette);
  auto* column = new QVBoxLayout(window_);
  column->setContentsMargins(24, 24, 24, 24);
  qrcodeImageView_ = new QLabel(window_);
  qrcodeImageView_->setObjectName("qrcodeImageView");
  qrcodeImageView_->setAlignment(Qt::AlignCenter);
  qrcodeImageView_->setMinimumSize(256, 256);
  column->addWidget(qrcodeImageView_);
  payloadField_ = new QLabel(window_);
  payloadField_->setObjectName("payloadField");
  payloadField_->setTextFormat(Qt::PlainText);
  payloadField_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  payloadField_->setAlignment(Qt::AlignCenter);
  column->addWidget(payloadField_);
  keyWatcher_ = std::make_unique<KeyWatcher>(*this);
  window_->installEventFilter(keyWatcher_.get());
  centre(*window_);
}

QXQRCodeServerWindowController::~QXQRCodeServerWindowController() {
  // The application's own window may outlive the toolkit at exit; a widget is freed only while it stands.
  if (window_ == nullptr || QCoreApplication::instance() == nullptr) return;
  // Detaches the filter so that no event from the dying window reaches this controller. Deleting
  // the window also deletes its layout and both labels.
  window_->removeEventFilter(keyWatcher_.get());
  delete window_;
}

void QXQRCodeServerWindowController::showWindow() {
  // Centres again on each show, because an earlier update may have changed the text and with it
  // the window's size.
  centre(*window_);
  screen_manager_ui::QXSetWindowLevel(*window_, kWindowLevel);
  window_->show();
  screen_manager_ui::QXApplyStickyAbove(*window_);
  screen_manager_ui::QXOrderFront(*window_);
  window_->activateWindow();
}

void QXQRCodeServerWindowController::update() {
  // A new provider has an empty cache, so each activation reads the payload afresh. With the
  // default provider, asking for the text loads both parts and the image call reuses them.
  auto provider = makeProvider_();
  const auto text = provider->payloadString();
  payloadField_->setText(text ? QString::fromStdString(*text) : QStringLiteral("No Connection?"));
  const auto image = provider->image();
  qrcodeImageView_->setPixmap(image ? QPixmap::fromImage(*image) : QPixmap());
}

// The returned reference is valid until QXCloseQRCodeServerWindow destroys the controller.
QXQRCodeServerWindowController& QXShowQRCodeServerWindow() {
  auto& controller = sharedWindow();
  if (!controller) controller = std::make_unique<QXQRCodeServerWindowController>();
  controller->showWindow();
  return *controller;
}

void QXCloseQRCodeServerWindow() {
  auto& controller = sharedWindow();
  if (!controller) return;
  if (controller->window()) controller->window()->close();
  // Forgotten: the next manual connection makes a fresh window.
  controller.reset();
}

bool QXQRCodeServerWindowIsShown() {
  const auto& controller = sharedWindow();
  return controller && controller->window() && controller->window()->isVisible();
}

}  // namespace app::qrcode
