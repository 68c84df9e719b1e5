// The one epoll thread of the process's sockets. A watcher is registered per descriptor, held
// weakly, and armed one-shot for what it waits for; its callback runs on the loop's thread and
// must not block. A callback may come once after its watcher re-armed or was removed for an event
// already taken, so watchers treat every event as a hint (non-blocking calls, EAGAIN tolerated).
#pragma once

#include <cstdint>
#include <memory>

namespace platform::network::internal {

class SocketWatcher {
 public:
  virtual ~SocketWatcher() = default;
  virtual void onSocketEvents(std::uint32_t events) = 0;
};

class EventLoop {
 public:
  // Made at the first call; its thread runs until the process ends.
  static EventLoop& shared();

  // A registration id; the descriptor is watched for nothing until armed.
  std::uint64_t add(int fd, std::weak_ptr<SocketWatcher> watcher);
  // Waits for `events` (EPOLLIN, EPOLLOUT) once; `persistent` keeps reporting while ready.
  void arm(std::uint64_t id, int fd, std::uint32_t events, bool persistent = false);
  // Before the descriptor is closed.
  void remove(std::uint64_t id, int fd);

  struct State;

 private:
  EventLoop();
  std::shared_ptr<State> state_;
};

}  // namespace platform::network::internal
