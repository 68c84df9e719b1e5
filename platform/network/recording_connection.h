// A connection whose platform side the test plays: it reports the states the test plays, answers
// the pending receive with what the test hands it, records every send (completing it on the
// queue with `sendError`) and counts cancels. Where the test does not play, it answers as the
// Linux backend does (checked against it): cancelling makes the state cancelled (a
// current-endpoint cancel: failed) and ends a pending receive with an error, a played failure
// ends it with the failure's code, a second receive while one is pending is refused (EALREADY)
// and one asked after the end fails (ECANCELED). Any thread.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/network/connection.h"

namespace platform::network {

class RecordingConnection final : public Connection, public std::enable_shared_from_this<RecordingConnection> {
 public:
  struct Sent {
    std::vector<std::uint8_t> content;
    ContentContext context;
    bool isComplete = false;
  };

  // The state becomes `state` and the handler hears it on the queue.
  void play(ConnectionState::Kind kind, std::optional<NetworkError> error = std::nullopt);
  void setPath(Path path);
  // Ends the pending receive with `received`; false when none is pending.
  bool answerReceive(Received received);
  bool receivePending() const;
  // Bounds of the last receive asked for.
  std::pair<std::size_t, std::size_t> receiveBounds() const;
  void setSendError(std::optional<NetworkError> error);
  std::vector<Sent> sent() const;
  int cancels() const;
  int endpointCancels() const;
  bool hasStateHandler() const;
  std::shared_ptr<dispatch::SerialQueue> queue() const;

  void setStateUpdateHandler(StateHandler handler) override;
  void start(std::shared_ptr<dispatch::SerialQueue> queue) override;
  ConnectionState state() const override;
  void send(std::vector<std::uint8_t> content, const ContentContext& context, bool isComplete,
            SendCompletion completion) override;
  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override;
  void cancel() override;
  void cancelCurrentEndpoint() override;
  Path currentPath() const override;
  std::string description() const override { return "[recording]"; }

 private:
  void playLocked(ConnectionState state);
  void endPendingLocked(int code);

  mutable std::mutex lock_;
  ConnectionState state_;
  StateHandler handler_;
  std::shared_ptr<dispatch::SerialQueue> queue_;
  Path path_;
  ReceiveCompletion pending_;
  std::pair<std::size_t, std::size_t> bounds_{0, 0};
  std::optional<NetworkError> sendError_;
  std::vector<Sent> sent_;
  int cancels_ = 0;
  int endpointCancels_ = 0;
};

}  // namespace platform::network
