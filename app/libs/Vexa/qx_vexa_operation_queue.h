// A queue that runs its operations one at a time, in the order added: each starts when the one
// before it has finished (a cancelled one that never started finishes at once, without its work).
// Any thread; operations start outside the queue's lock, on the thread that finished the last one
// or that added to an idle queue.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/Foundation/qx_async_operation.h"

namespace app::vexa {

class QXVexaOperationQueue {
 public:
  QXVexaOperationQueue();

  void addOperation(const std::shared_ptr<framework::foundation::QXAsyncOperation>& operation);
  // Queued and running, in order.
  std::vector<std::shared_ptr<framework::foundation::QXAsyncOperation>> operations() const;

 private:
  struct State {
    std::mutex lock;
    std::deque<std::shared_ptr<framework::foundation::QXAsyncOperation>> operations;
    bool running = false;
  };
  static void startNext(const std::shared_ptr<State>& state);
  static void finished(const std::shared_ptr<State>& state, const framework::foundation::QXAsyncOperation* operation);

  std::shared_ptr<State> state_;
};

}  // namespace app::vexa
