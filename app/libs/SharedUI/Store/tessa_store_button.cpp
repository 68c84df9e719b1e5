/*
 * Keeps the drawn bag in step with two inputs, the stored record and the mouse. Both end in
 * updateImage(), which rereads the record, derives an image name and asks for a repaint;
 * paintEvent() then draws the name derived last. Changes to the record arrive through a relay
 * registered with the hub. attach() and detach() take the hub and the state from environment_, so
 * a change of environment has to happen between a detach() and the next attach().
 */
#include "app/libs/SharedUI/Store/tessa_store_button.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>

#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/SharedUI/Store/tessa_store_controller.h"
#include "app/libs/StateSync/state_sync_observation.h"
#include "app/libs/StateSync/state_sync_observer.h"

namespace app::shared_ui::store {

// The hub keeps observers weakly; the relay lives with the button and outlives none of its calls.
class TessaStoreButton::Relay final : public state_sync::StateSyncObserver {
 public:
  explicit Relay(TessaStoreButton* button) : button_(button) {}
  void keyPathDidChangeWithStateSync(const std::shared_ptr<state_sync::StateSyncRoot>&, const std::string&) override {
    if (button_) button_->updateImage();
  }

 private:
  // Turns null when the button is destroyed, so a call that reaches the relay after that does
  // nothing.
  QPointer<TessaStoreButton> button_;
};

TessaStoreButton::TessaStoreButton(QWidget* parent, TessaStoreButtonEnvironment environment)
    : QAbstractButton(parent), environment_(std::move(environment)), relay_(std::make_shared<Relay>(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
  attach();
  QObject::connect(this, &QAbstractButton::clicked, this, [this] { onClick(); });
}

TessaStoreButton::~TessaStoreButton() { detach(); }

void TessaStoreButton::observe(TessaStoreButtonEnvironment environment) {
  // The registration is removed with the old hub and state, so this must come before environment_
  // is replaced.
  detach();
  environment_ = std::move(environment);
  attach();
}

void TessaStoreButton::attach() {
  // The chosen hub is stored back, which lets detach() use it without a null check.
  if (!environment_.hub) environment_.hub = state_sync::StateSyncObservation::shared();
  // Shows the record as it stands now, without waiting for a first change.
  updateImage();
  environment_.hub->addObserver(relay_, std::string(kNewItemsInfoKeyPath), state());
}

void TessaStoreButton::detach() {
  environment_.hub->removeObserver(relay_, std::string(kNewItemsInfoKeyPath), state());
}

sorvik_runtime_handle* TessaStoreButton::state() const {
  return environment_.state ? environment_.state() : runtime_system::TRGlobal::currentState();
}

void TessaStoreButton::updateImage() {
  // Presence is enough: the address is not checked here, so a "file:" address still gives a badge
  // although the shared controller refuses to open it.
  const bool badged = readNewItemsInfo(state()).newItemsUrl.has_value();
  imageName_ = storeButtonImageName(badged, mouseDown_);
  update();
}

void TessaStoreButton::onClick() {
  if (environment_.onAction) {
    environment_.onAction();
  } else {
    TessaStoreController::shared().onAction();
  }
}

void TessaStoreButton::mousePressEvent(QMouseEvent* event) {
  // Set before updateImage(), which reads it to choose the pressed image.
  mouseDown_ = true;
  updateImage();
  QAbstractButton::mousePressEvent(event);
}

void TessaStoreButton::mouseReleaseEvent(QMouseEvent* event) {
  // The base sends the click (when released inside) before the image is drawn up again.
  QAbstractButton::mouseReleaseEvent(event);
  mouseDown_ = false;
  updateImage();
}

void TessaStoreButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPixmap image(QString::fromStdString(":/SharedUIStore/" + imageName_ + ".png"));
  painter.drawPixmap(rect(), image);
}

}  // namespace app::shared_ui::store
