/*
 * Builds a dialog from the alert's public fields and shows it either without blocking, with two
 * timers on the main queue, or in a modal loop. Button presses, Escape, the window's close button,
 * the self-close timer, close and dismiss all end in finish, which clears the shown dialog before
 * it tells anyone. That makes a second ending of the same showing do nothing. The texts, style and
 * buttons are read when the dialog is built, so they must be set before showing.
 */
#include "app/Orivane/Orivane/qx_alert.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include <utility>

#include "framework/Foundation/qx_log.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"
#include "platform/dispatch/main_queue.h"
#include "platform/windowing/window_levels.h"

namespace app::orivane {
namespace {

QLabel* plainLabel(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(QString::fromStdString(text));
  return label;
}

QStyle::StandardPixmap iconFor(QXAlert::Style style) {
  switch (style) {
    case QXAlert::Style::Informational:
      return QStyle::SP_MessageBoxInformation;
    case QXAlert::Style::Critical:
      return QStyle::SP_MessageBoxCritical;
    case QXAlert::Style::Warning:
      break;
  }
  return QStyle::SP_MessageBoxWarning;
}

}  // namespace

// Destroying a shown alert answers nobody: neither the closed hook nor the completion runs, since
// finish is not called.
QXAlert::~QXAlert() {
  raiseTimer_.cancel();
  selfCloseTimer_.cancel();
  delete dialog_;
}

QDialog* QXAlert::buildDialog() {
  auto* dialog = new QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
  dialog->setObjectName("QXAlert");
  // The message names the window too, so that it can be told apart on the desktop.
  dialog->setWindowTitle(QString::fromStdString(messageText.empty() ? std::string("Tessaron Drennor") : messageText));
  dialog->setMinimumWidth(420);
  auto* columns = new QHBoxLayout(dialog);
  auto* icon = new QLabel(dialog);
  icon->setPixmap(dialog->style()->standardIcon(iconFor(alertStyle)).pixmap(48, 48));
  icon->setAlignment(Qt::AlignTop);
  columns->addWidget(icon);
  auto* texts = new QVBoxLayout();
  columns->addLayout(texts);
  auto* message = plainLabel(messageText, dialog);
  message->setObjectName("message");
  QFont bold = message->font();
  bold.setBold(true);
  message->setFont(bold);
  texts->addWidget(message);
  auto* informative = plainLabel(informativeText, dialog);
  informative->setObjectName("informative");
  texts->addWidget(informative);
  auto* row = new QHBoxLayout();
  row->addStretch();
  texts->addLayout(row);
  // With no buttons added, a lone "OK" stands in and answers with index 0.
  const std::vector<std::string> titles = buttons_.empty() ? std::vector<std::string>{"OK"} : buttons_;
  // The first button stands rightmost and is the default.
  for (std::size_t i = titles.size(); i-- > 0;) {
    // Titles are added from last to first because the row fills from the left: for {"Reset",
    // "Quit"}, Quit (1) goes in first and Reset (0) ends up rightmost. The index sent to finish
    // remains the position in buttons_.
    auto* button = new QPushButton(QString::fromStdString(titles[i]), dialog);
    button->setObjectName(QString("button%1").arg(i));
    button->setAutoDefault(i == 0);
    button->setDefault(i == 0);
    row->addWidget(button);
    const auto index = static_cast<std::int64_t>(i);
    QObject::connect(button, &QPushButton::clicked, dialog, [this, index] { finish(index, true); });
  }
  // Escape or the window's close button count as closing the alert.
  QObject::connect(dialog, &QDialog::rejected, dialog, [this] { finish(kClosedResponse, true); });
  return dialog;
}

void QXAlert::runOverOrivaneWithCompletionBlock(Completion completion) {
  // An earlier showing is ended before the new completion is stored, so kClosedResponse goes to
  // the old completion and not to the new one.
  if (dialog_ != nullptr) close();
  completion_ = std::move(completion);
  dialog_ = buildDialog();
  screen_manager_ui::QXSetWindowLevel(*dialog_, platform::windowing::kAboveRegionWindowLevel);
  dialog_->show();
  screen_manager_ui::QXApplyStickyAbove(*dialog_);
  screen_manager_ui::QXOrderFront(*dialog_);
  dialog_->activateWindow();
  auto queue = platform::dispatch::main_queue();
  std::weak_ptr<QXAlert> weak = weak_from_this();
  QDialog* shown = dialog_;
  // The timers hold the alert weakly, so they don't keep it alive, and compare the dialog, so they
  // leave a later showing alone.
  raiseTimer_ = queue->postAfter(kRaiseAgainAfter, [weak, shown] {
    auto self = weak.lock();
    if (!self || self->dialog_ != shown) return;
    screen_manager_ui::QXOrderFront(*shown);
    shown->activateWindow();
  });
  selfCloseTimer_ = queue->postAfter(kSelfCloseAfter, [weak, shown] {
    auto self = weak.lock();
    if (!self || self->dialog_ != shown) return;
    framework::foundation::QXLog(__FILE_NAME__, __LINE__, framework::foundation::QXLogLevel::Info,
                                 "Alert timed out after 60s - dismissing");
    self->finish(kClosedResponse, false);
  });
}

std::int64_t QXAlert::runModal() {
  if (dialog_ != nullptr) close();
  modal_ = true;
  // Preset to the closed answer; finish overwrites it before it ends the loop that exec runs.
  modalChoice_ = kClosedResponse;
  dialog_ = buildDialog();
  QApplication::setActiveWindow(dialog_);
  dialog_->exec();
  modal_ = false;
  return modalChoice_;
}

void QXAlert::close() {
  if (dialog_ != nullptr) finish(kClosedResponse, true);
}

void QXAlert::dismiss() {
  if (dialog_ != nullptr) finish(kClosedResponse, false);
}

void QXAlert::finish(std::int64_t index, bool answer) {
  if (dialog_ == nullptr) return;
  raiseTimer_.cancel();
  selfCloseTimer_.cancel();
  // Emptied before the hook and the completion run, so either may show the alert again and isShown
  // is already false for them.
  QDialog* dialog = std::exchange(dialog_, nullptr);
  // The window is freed once the button's signal that brought us here has returned.
  QObject::disconnect(dialog, &QDialog::rejected, nullptr, nullptr);
  if (modal_) {
    modalChoice_ = index;
    // Makes exec return in runModal. A result of 0 also emits rejected, which is why that signal
    // was disconnected first.
    dialog->done(0);
  } else {
    dialog->hide();
  }
  dialog->deleteLater();
  // The hook or the completion may drop the last outside reference; this one keeps the alert alive
  // until finish returns.
  auto keep = shared_from_this();
  auto completion = std::exchange(completion_, nullptr);
  if (closedHook_) closedHook_();
  // Called from a local copy, since the completion may start a new showing that fills completion_
  // again.
  if (answer && completion) completion(index);
}

}  // namespace app::orivane
