#include "app/Orivane/Orivane/status_window.h"

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace app::orivane {
namespace {

// Menus added, renamed (the localisation menu's Double Length) or dropped change how many rows
// the menu bar takes at the window's width; a new font changes every height. The fit waits for
// the event loop: the menu bar takes in its own change only after the filters have run.
class Refit final : public QObject {
 public:
  Refit(QObject* parent, StatusWindow& window) : QObject(parent), window_(window) {}
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ActionAdded:
      case QEvent::ActionChanged:
      case QEvent::ActionRemoved:
      case QEvent::FontChange:
        if (!pending_) {
          pending_ = true;
          QTimer::singleShot(0, this, [this] {
            pending_ = false;
            window_.fit();
          });
        }
        break;
      default: break;
    }
    return false;
  }

 private:
  StatusWindow& window_;
  bool pending_ = false;
};

}  // namespace

StatusWindow::StatusWindow() : window_(new QWidget()), bar_(new QMenuBar(window_)), line_(new QLabel(window_)) {
  window_->setObjectName("StatusWindow");
  window_->setWindowTitle("Tessaron Drennor");
  auto* layout = new QVBoxLayout(window_);
  layout->setMenuBar(bar_);
  line_->setObjectName("status");
  line_->setTextFormat(Qt::PlainText);
  line_->setWordWrap(false);
  line_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(line_);
  window_->resize(kWidth, kHeight);
  auto* refit = new Refit(window_, *this);
  bar_->installEventFilter(refit);
  window_->installEventFilter(refit);
}

StatusWindow::~StatusWindow() { delete window_; }

void StatusWindow::setStatus(const QString& text) {
  line_->setText(text);
  fit();
}

void StatusWindow::fit() {
  if (kWidth > 0) return;
  QLayout* layout = window_->layout();
  layout->invalidate();
  layout->activate();
  const int width = std::max({window_->width(), kWidth, layout->minimumSize().width()});
  const int wanted = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
  window_->resize(width, std::max(kHeight, wanted));
}

}  // namespace app::orivane
