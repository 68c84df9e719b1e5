/*
 * Stands in for a real connection by replaying scripted states and receive results while recording
 * what its user does. One mutex guards all the recorded data, and handlers and completions are put
 * on the serial queue given to start rather than called under that mutex. Before start there is no
 * queue, so a played state is stored without anyone being told. At most one receive is pending; an
 * answer, a played failure or either kind of cancel ends it.
 */
#include "platform/network/recording_connection.h"

#include <cerrno>

namespace platform::network {

void RecordingConnection::playLocked(ConnectionState state) {
  state_ = state;
  if (!queue_) return;
  // The state is captured by value, so two quick changes are both reported, but the handler is
  // looked up when the task runs, so one set after the change still hears it.
  queue_->async([weak = weak_from_this(), state] {
    auto self = weak.lock();
    if (!self) return;
    StateHandler handler;
    {
      std::lock_guard guard(self->lock_);
      handler = self->handler_;
    }
    // Called after the guard is released, so the handler may call back into the connection.
    if (handler) handler(state);
  });
}

void RecordingConnection::endPendingLocked(int code) {
  // Without a queue the receive stays pending, since its completion would have nowhere to run.
  if (!pending_ || !queue_) return;
  queue_->async([completion = std::move(pending_), code] { completion(Received::failure(NetworkError::fromErrno(code))); });
  // Moving from a callable need not leave it empty, and receivePending tests exactly that.
  pending_ = nullptr;
}

void RecordingConnection::play(ConnectionState::Kind kind, std::optional<NetworkError> error) {
  std::lock_guard guard(lock_);
  // Queued before the receive is ended below, so on the serial queue the handler hears the failure
  // ahead of the receive's completion.
  playLocked({kind, error});
  // A socket that fails ends the receive it owes with the failure's code and has no path.
  if (kind == ConnectionState::Kind::failed) {
    path_ = {};
    endPendingLocked(error ? error->code : ECONNABORTED);
  }
}

void RecordingConnection::setPath(Path path) {
  std::lock_guard guard(lock_);
  path_ = std::move(path);
}

bool RecordingConnection::answerReceive(Received received) {
  std::lock_guard guard(lock_);
  if (!pending_ || !queue_) return false;
  queue_->async([completion = std::move(pending_), received = std::move(received)]() mutable { completion(std::move(received)); });
  pending_ = nullptr;
  return true;
}

bool RecordingConnection::receivePending() const {
  std::lock_guard guard(lock_);
  return static_cast<bool>(pending_);
}

std::pair<std::size_t, std::size_t> RecordingConnection::receiveBounds() const {
  std::lock_guard guard(lock_);
  return bounds_;
}

void RecordingConnection::setSendError(std::optional<NetworkError> error) {
  std::lock_guard guard(lock_);
  sendError_ = std::move(error);
}

std::vector<RecordingConnection::Sent> RecordingConnection::sent() const {
  std::lock_guard guard(lock_);
  return sent_;
}

int RecordingConnection::cancels() const {
  std::lock_guard guard(lock_);
  return cancels_;
}

int RecordingConnection::endpointCancels() const {
  std::lock_guard guard(lock_);
  return endpointCancels_;
}

bool RecordingConnection::hasStateHandler() const {
  std::lock_guard guard(lock_);
  return static_cast<bool>(handler_);
}

std::shared_ptr<dispatch::SerialQueue> RecordingConnection::queue() const {
  std::lock_guard guard(lock_);
  return queue_;
}

void RecordingConnection::setStateUpdateHandler(StateHandler handler) {
  std::lock_guard guard(lock_);
  handler_ = std::move(handler);
}

void RecordingConnection::start(std::shared_ptr<dispatch::SerialQueue> queue) {
  std::lock_guard guard(lock_);
  if (queue_) return;
  queue_ = std::move(queue);
  playLocked({ConnectionState::Kind::setup, std::nullopt});
}

ConnectionState RecordingConnection::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

void RecordingConnection::send(std::vector<std::uint8_t> content, const ContentContext& context, bool isComplete,
                               SendCompletion completion) {
  std::lock_guard guard(lock_);
  sent_.push_back({std::move(content), context, isComplete});
  if (!completion) return;
  // A send is recorded in any state, but succeeds only when ready and no send error is set; in any
  // other state it completes with ENOTCONN and the configured error is not used.
  auto error = state_.kind == ConnectionState::Kind::ready ? sendError_ : NetworkError::fromErrno(ENOTCONN);
  if (queue_) queue_->async([completion = std::move(completion), error] { completion(error); });
}

void RecordingConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
  std::lock_guard guard(lock_);
  // As the socket answers: one receive at a time, none once the connection has ended.
  if (pending_ || state_.kind == ConnectionState::Kind::cancelled || state_.kind == ConnectionState::Kind::failed) {
    const int code = pending_ ? EALREADY : ECANCELED;
    if (queue_) queue_->async([completion = std::move(completion), code] { completion(Received::failure(NetworkError::fromErrno(code))); });
    return;
  }
  bounds_ = {minimum, maximum};
  pending_ = std::move(completion);
}

void RecordingConnection::cancel() {
  std::lock_guard guard(lock_);
  ++cancels_;
  // Repeated cancels are counted, yet the state is reported and the receive ended just once.
  if (state_.kind == ConnectionState::Kind::cancelled) return;
  playLocked({ConnectionState::Kind::cancelled, std::nullopt});
  endPendingLocked(ECANCELED);
}

void RecordingConnection::cancelCurrentEndpoint() {
  std::lock_guard guard(lock_);
  ++endpointCancels_;
  // Counted even after the end, where it changes nothing more.
  if (state_.kind == ConnectionState::Kind::cancelled || state_.kind == ConnectionState::Kind::failed) return;
  playLocked({ConnectionState::Kind::failed, NetworkError::fromErrno(ECONNABORTED)});
  endPendingLocked(ECONNABORTED);
}

Path RecordingConnection::currentPath() const {
  std::lock_guard guard(lock_);
  return path_;
}

}  // namespace platform::network
