/*
 * Runs asynchronous operations one at a time in the order they were added. The running one stays
 * at the front of the list until its observer reports it finished, which removes it and starts the
 * next. Observers hold the shared state weakly, so a finish after the queue is gone is ignored.
 */
#include "app/libs/Vexa/qx_vexa_operation_queue.h"

#include <algorithm>

namespace app::vexa {

using framework::foundation::QXAsyncOperation;

QXVexaOperationQueue::QXVexaOperationQueue() : state_(std::make_shared<State>()) {}

void QXVexaOperationQueue::addOperation(const std::shared_ptr<QXAsyncOperation>& operation) {
  if (!operation) return;
  std::weak_ptr<State> weak = state_;
  const QXAsyncOperation* raw = operation.get();
  // Set before the operation is listed and can be started from here, so its finish is not missed.
  // `raw` is only compared, not dereferenced.
  operation->setChangeObserver([weak, raw](std::string_view key, QXAsyncOperation::Change change) {
    if (key != framework::foundation::kIsFinishedKey || change != QXAsyncOperation::Change::Did) return;
    if (auto state = weak.lock()) finished(state, raw);
  });
  {
    std::lock_guard held(state_->lock);
    state_->operations.push_back(operation);
  }
  startNext(state_);
}

std::vector<std::shared_ptr<QXAsyncOperation>> QXVexaOperationQueue::operations() const {
  std::lock_guard held(state_->lock);
  return {state_->operations.begin(), state_->operations.end()};
}

void QXVexaOperationQueue::startNext(const std::shared_ptr<State>& state) {
  std::shared_ptr<QXAsyncOperation> next;
  {
    std::lock_guard held(state->lock);
    if (state->running || state->operations.empty()) return;
    state->running = true;
    next = state->operations.front();
  }
  // Started outside the lock, because an operation that finishes at once re-enters finished on
  // this thread.
  next->start();
}

void QXVexaOperationQueue::finished(const std::shared_ptr<State>& state, const QXAsyncOperation* operation) {
  {
    std::lock_guard held(state->lock);
    auto& ops = state->operations;
    const auto it = std::find_if(ops.begin(), ops.end(), [operation](const auto& op) { return op.get() == operation; });
    if (it == ops.end()) return;
    // An operation can finish while still waiting; removing it must not clear `running`, or a
    // second start would overlap the front one.
    const bool wasRunning = it == ops.begin();
    ops.erase(it);
    if (wasRunning) state->running = false;
  }
  startNext(state);
}

}  // namespace app::vexa
