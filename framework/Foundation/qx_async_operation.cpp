/*
 * Moves an operation through its flags, announcing each change on the thread that makes it. The
 * object must be owned by a shared_ptr before start(), because shared_from_this() throws
 * otherwise.
 */
#include "framework/Foundation/qx_async_operation.h"

#include <thread>

namespace framework::foundation {

void QXAsyncOperation::announce(std::string_view key, Change change) const {
  if (observer_) observer_(key, change);
}

void QXAsyncOperation::start() {
  // Cancellation is looked at only here; a later cancel() just sets a flag for main() to read.
  if (isCancelled()) {
    announce(kIsFinishedKey, Change::Will);
    finished_.store(true);
    announce(kIsFinishedKey, Change::Did);
    return;
  }
  announce(kIsExecutingKey, Change::Will);
  executing_.store(true);
  announce(kIsExecutingKey, Change::Did);
  // The flags are set before the thread starts, so completeOperation always follows executing.
  std::thread([self = shared_from_this()] { self->main(); }).detach();
}

void QXAsyncOperation::completeOperation() {
  // The announcements nest around both stores, so an observer called with either Did already sees
  // executing false and finished true.
  announce(kIsFinishedKey, Change::Will);
  announce(kIsExecutingKey, Change::Will);
  executing_.store(false);
  finished_.store(true);
  announce(kIsExecutingKey, Change::Did);
  announce(kIsFinishedKey, Change::Did);
}

}  // namespace framework::foundation
