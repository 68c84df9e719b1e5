/*
 * Keeps a stack of open transactions, the innermost last, and starts property animations with the
 * settings of the top one. Each animation counts itself into its frame's group, which is shared
 * and so outlives the popped frame. The completion runs when the commit has happened and the count
 * is back at zero, whichever comes last. The stack has no lock, and each begin needs its commit,
 * or later animations fall into the frame left open.
 */
#include "app/libs/InterfaceHelpers/qx_animation.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QVariantAnimation>

#include <chrono>
#include <vector>

namespace app::interface_helpers {
namespace {

// What a transaction's animations wait on together.
struct Group {
  int pending = 0;
  bool committed = false;
  std::function<void()> completion;

  // Called by the commit and by each animation's end. The completion is taken out before it runs,
  // so it runs once even if it leads back here.
  void endIfDone() {
    if (!committed || pending != 0 || !completion) return;
    auto done = std::move(completion);
    completion = nullptr;
    done();
  }
};

// Read when animate() is called, so a change affects only later animations. A nested frame starts
// from these defaults, not from the frame around it.
struct Frame {
  double duration = QXTransaction::kDefaultDuration;
  bool disableActions = false;
  std::shared_ptr<Group> group = std::make_shared<Group>();
};

std::vector<Frame>& frames() {
  static std::vector<Frame> stack;
  return stack;
}

}  // namespace

platform::dispatch::Duration secondsToDuration(double seconds) {
  return std::chrono::duration_cast<platform::dispatch::Duration>(std::chrono::duration<double>(seconds));
}

void QXTransaction::begin() { frames().emplace_back(); }

void QXTransaction::beginNoActions() {
  begin();
  setDisableActions(true);
}

void QXTransaction::commit() {
  if (frames().empty()) return;
  // Copied before the pop destroys the frame; popping first also means that a completion run below
  // opens its own transactions outside this one.
  const auto group = frames().back().group;
  frames().pop_back();
  group->committed = true;
  group->endIfDone();
}

void QXTransaction::setAnimationDuration(double seconds) {
  if (!frames().empty()) frames().back().duration = seconds;
}

void QXTransaction::setDisableActions(bool disabled) {
  if (!frames().empty()) frames().back().disableActions = disabled;
}

void QXTransaction::setCompletionBlock(std::function<void()> completion) {
  if (!frames().empty()) frames().back().group->completion = std::move(completion);
}

void QXTransaction::animate(QObject* target, const char* property, const QVariant& to) {
  if (target == nullptr) return;
  const Frame* frame = frames().empty() ? nullptr : &frames().back();
  if (frame == nullptr || frame->disableActions || frame->duration <= 0) {
    target->setProperty(property, to);
    return;
  }
  // Parented to its target, the animation ends with it; its destruction is its end either way.
  auto* animation = new QVariantAnimation(target);
  animation->setStartValue(target->property(property));
  animation->setEndValue(to);
  // Whole milliseconds: 0.25 gives 250.
  animation->setDuration(static_cast<int>(frame->duration * 1000.0));
  // A copy, because the caller's string need not live as long as the animation.
  const QByteArray name(property);
  QObject::connect(animation, &QVariantAnimation::valueChanged, target,
                   [target, name](const QVariant& value) { target->setProperty(name.constData(), value); });
  const auto group = frame->group;
  ++group->pending;
  QObject::connect(animation, &QObject::destroyed, [group] {
    --group->pending;
    group->endIfDone();
  });
  // Deletion on stopping is what fires destroyed and lowers the count; without it the completion
  // would wait for the target's own end.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void QXTransaction::animateWithDuration(double duration, const std::function<void()>& animations,
                                        std::function<void(bool)> completion) {
  begin();
  if (completion) setCompletionBlock([completion = std::move(completion)] { completion(true); });
  // Zero leaves the default 0.25 in the frame, so it is the switched-off actions that make values
  // change at once.
  if (duration != 0) {
    setAnimationDuration(duration);
  } else {
    setDisableActions(true);
  }
  if (animations) animations();
  commit();
}

void QXTransaction::animateWithDuration(double duration, double delay, std::function<void()> animations,
                                        std::function<void(bool)> completion,
                                        const std::shared_ptr<platform::dispatch::MainQueue>& queue) {
  // The transaction opens when the delay is over, so one that is open around this call has no
  // effect on it.
  queue->postAfter(secondsToDuration(delay),
                   [duration, animations = std::move(animations), completion = std::move(completion)]() mutable {
                     animateWithDuration(duration, animations, std::move(completion));
                   });
}

void animateViewsWithDuration(double duration, double delay, std::function<void()> animations,
                              std::function<void()> completion,
                              const std::shared_ptr<platform::dispatch::MainQueue>& queue) {
  queue->postAfter(secondsToDuration(delay),
                   [duration, animations = std::move(animations), completion = std::move(completion)]() mutable {
                     QXTransaction::begin();
                     // Zero needs no case of its own here: animate() sets the value directly for
                     // any duration not above zero.
                     QXTransaction::setAnimationDuration(duration);
                     if (completion) QXTransaction::setCompletionBlock(std::move(completion));
                     if (animations) animations();
                     QXTransaction::commit();
                   });
}

}  // namespace app::interface_helpers
