// The shop button: a shopping bag, badged while the stored record names new items, drawn pressed
// while the mouse is held on it. It follows the record through the observation hub and, on a
// click, runs the shop action (the shared controller's by default). Main thread only.
#pragma once

#include <QtWidgets/QAbstractButton>

#include <functional>
#include <memory>
#include <string>

#include "sorvik/runtime.h"

namespace app::state_sync {
class StateSyncObservation;
}

namespace app::shared_ui::store {

struct TessaStoreButtonEnvironment {
  std::function<sorvik_runtime_handle*()> state;            // empty: the program's main tree
  std::shared_ptr<state_sync::StateSyncObservation> hub;  // null: the process's hub
  std::function<void()> onAction;                         // empty: the shared controller's
};

class TessaStoreButton : public QAbstractButton {
 public:
  explicit TessaStoreButton(QWidget* parent = nullptr, TessaStoreButtonEnvironment environment = {});
  ~TessaStoreButton() override;

  // Follows the record through `environment` from now on (an interface file makes the button with
  // the defaults; its owner may then give it another tree, hub or action).
  void observe(TessaStoreButtonEnvironment environment);

  bool isMouseDown() const { return mouseDown_; }
  const std::string& imageName() const { return imageName_; }
  void updateImage();
  void onClick();

  QSize sizeHint() const override { return {32, 32}; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  class Relay;
  sorvik_runtime_handle* state() const;
  void attach();
  void detach();

  TessaStoreButtonEnvironment environment_;
  std::shared_ptr<Relay> relay_;
  bool mouseDown_ = false;
  std::string imageName_;
};

}  // namespace app::shared_ui::store
