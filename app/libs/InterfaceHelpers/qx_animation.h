// Animations in transactions: inside a transaction with actions on, `animate` moves an object's
// property to its new value on a QVariantAnimation over the transaction's duration; with actions
// off, a zero duration or outside any transaction the value is set at once. A transaction's
// completion runs once every animation it started has ended (at its commit when none did).
// Delayed forms wait on the main queue. Main thread only.
#pragma once

#include <QtCore/QVariant>

#include <functional>
#include <memory>

#include "platform/dispatch/main_queue.h"

class QObject;

namespace app::interface_helpers {

class QXTransaction {
 public:
  static constexpr double kDefaultDuration = 0.25;

  // Transactions nest; each commit ends the innermost.
  static void begin();
  // begin() with implicit actions off; the caller commits.
  static void beginNoActions();
  static void commit();
  static void setAnimationDuration(double seconds);
  static void setDisableActions(bool disabled);
  static void setCompletionBlock(std::function<void()> completion);

  static void animate(QObject* target, const char* property, const QVariant& to);

  // A transaction of `duration` (zero: actions off) around `animations`; `completion` gets true.
  static void animateWithDuration(double duration, const std::function<void()>& animations,
                                  std::function<void(bool)> completion);
  // The same after `delay` seconds on `queue`.
  static void animateWithDuration(double duration, double delay, std::function<void()> animations,
                                  std::function<void(bool)> completion,
                                  const std::shared_ptr<platform::dispatch::MainQueue>& queue =
                                      platform::dispatch::main_queue());
};

// A view animation group: after `delay` seconds on `queue`, `animations` in a transaction of
// `duration`, then `completion` once it has ended.
void animateViewsWithDuration(double duration, double delay, std::function<void()> animations,
                              std::function<void()> completion,
                              const std::shared_ptr<platform::dispatch::MainQueue>& queue =
                                  platform::dispatch::main_queue());

platform::dispatch::Duration secondsToDuration(double seconds);

}  // namespace app::interface_helpers
