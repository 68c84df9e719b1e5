/*
 * Schedules the task as soon as the timer is constructed and keeps only the registration, through
 * which it is cancelled; the queue is dereferenced at once, so it must not be null.
 */
#include "app/libs/InterfaceHelpers/qx_main_queue_repeating_timer.h"

namespace app::interface_helpers {

QXMainQueueRepeatingTimer::QXMainQueueRepeatingTimer(std::shared_ptr<platform::dispatch::MainQueue> queue,
                                                     platform::dispatch::Duration interval, std::function<void()> task)
    : registration_(queue->scheduleRepeating(interval, std::move(task))) {}

void QXMainQueueRepeatingTimer::invalidate() { registration_.cancel(); }

}  // namespace app::interface_helpers
