/*
 * Lets a test drive a listener and a browser by hand and see how they were used. Both share one
 * gate: a played event goes out only when start has given a queue, the matching handler is set and
 * no cancel has happened. The handler is copied as the event is queued, so replacing it later does
 * not affect events already on their way. A mutex guards the mutable fields, and handlers run on
 * the queue, outside it.
 */
#include "platform/network/recording_discovery.h"

namespace platform::network {

void RecordingServiceListener::play(ListenerState state) {
  std::lock_guard guard(lock_);
  // A state that fails the gate is dropped, not kept, so a handler set afterwards will not hear
  // it.
  if (!queue_ || !stateHandler_ || cancels_ > 0) return;
  queue_->async([handler = stateHandler_, state] { handler(state); });
}

bool RecordingServiceListener::deliver(std::shared_ptr<Connection> connection) {
  {
    std::lock_guard guard(lock_);
    // Before start the connection is left untouched and stays the caller's; after start a refusal
    // cancels it, outside the lock.
    if (!queue_) return false;
    if (connectionHandler_ && cancels_ == 0) {
      queue_->async([handler = connectionHandler_, connection] { handler(connection); });
      return true;
    }
  }
  // Turned away as a listener without a handler, or no longer listening, closes it.
  connection->cancel();
  return false;
}

std::optional<ServiceAdvertisement> RecordingServiceListener::service() const {
  std::lock_guard guard(lock_);
  return service_;
}

bool RecordingServiceListener::started() const {
  std::lock_guard guard(lock_);
  return queue_ != nullptr;
}

int RecordingServiceListener::cancels() const {
  std::lock_guard guard(lock_);
  return cancels_;
}

bool RecordingServiceListener::hasNewConnectionHandler() const {
  std::lock_guard guard(lock_);
  return connectionHandler_ != nullptr;
}

std::shared_ptr<dispatch::SerialQueue> RecordingServiceListener::queue() const {
  std::lock_guard guard(lock_);
  return queue_;
}

void RecordingServiceListener::setService(std::optional<ServiceAdvertisement> service) {
  std::lock_guard guard(lock_);
  service_ = std::move(service);
}

void RecordingServiceListener::setStateUpdateHandler(StateHandler handler) {
  std::lock_guard guard(lock_);
  stateHandler_ = std::move(handler);
}

void RecordingServiceListener::setNewConnectionHandler(NewConnectionHandler handler) {
  std::lock_guard guard(lock_);
  connectionHandler_ = std::move(handler);
}

void RecordingServiceListener::start(std::shared_ptr<dispatch::SerialQueue> queue) {
  std::lock_guard guard(lock_);
  // The first queue wins. A start after cancel leaves it unset, so started() still says false; a
  // cancel after start keeps the queue, so started() stays true.
  if (!queue_ && cancels_ == 0) queue_ = std::move(queue);
}

// Fixed at construction, so it is read without the lock.
std::optional<std::uint16_t> RecordingServiceListener::port() const { return port_; }

void RecordingServiceListener::cancel() {
  std::lock_guard guard(lock_);
  // The count is raised even before start. Cancelling first and starting later therefore reports
  // nothing, because the one reporting call is already spent and start is then ignored.
  if (++cancels_ == 1 && queue_ && stateHandler_) {
    queue_->async([handler = stateHandler_] { handler(ListenerState{ListenerStateKind::cancelled, std::nullopt}); });
  }
  service_.reset();
}

bool RecordingBrowser::play(std::vector<BrowseChange> changes, std::vector<BrowseResult> results) {
  std::lock_guard guard(lock_);
  // False tells the test that nobody will hear these changes; true means they were queued, not
  // that the handler has already run.
  if (!queue_ || !resultsHandler_ || cancels_ > 0) return false;
  queue_->async([handler = resultsHandler_, changes = std::move(changes), results = std::move(results)] {
    handler(results, changes);
  });
  return true;
}

void RecordingBrowser::playState(BrowserState state) {
  std::lock_guard guard(lock_);
  if (!queue_ || !stateHandler_ || cancels_ > 0) return;
  queue_->async([handler = stateHandler_, state] { handler(state); });
}

bool RecordingBrowser::started() const {
  std::lock_guard guard(lock_);
  return queue_ != nullptr;
}

int RecordingBrowser::cancels() const {
  std::lock_guard guard(lock_);
  return cancels_;
}

std::shared_ptr<dispatch::SerialQueue> RecordingBrowser::queue() const {
  std::lock_guard guard(lock_);
  return queue_;
}

void RecordingBrowser::setStateUpdateHandler(StateHandler handler) {
  std::lock_guard guard(lock_);
  stateHandler_ = std::move(handler);
}

void RecordingBrowser::setBrowseResultsChangedHandler(ResultsHandler handler) {
  std::lock_guard guard(lock_);
  resultsHandler_ = std::move(handler);
}

void RecordingBrowser::start(std::shared_ptr<dispatch::SerialQueue> queue) {
  std::lock_guard guard(lock_);
  if (!queue_ && cancels_ == 0) queue_ = std::move(queue);
}

void RecordingBrowser::cancel() {
  std::lock_guard guard(lock_);
  // Queues straight to the handler instead of through playState, whose gate is closed as soon as
  // the count rises.
  if (++cancels_ == 1 && queue_ && stateHandler_) {
    queue_->async([handler = stateHandler_] { handler(BrowserState{BrowserStateKind::cancelled, std::nullopt}); });
  }
}

}  // namespace platform::network
