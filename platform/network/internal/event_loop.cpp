/*
 * Turns epoll readiness into callbacks, run one after another on a single thread. Each
 * registration gets an id that epoll carries in its event data; the loop thread looks that id up
 * in a locked table and calls the watcher if it is still alive. An event for a removed or
 * destroyed watcher finds nothing and is dropped.
 */
#include "platform/network/internal/event_loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include "sorvik_utils/thread.h"

namespace platform::network::internal {

struct EventLoop::State {
  int epoll = -1;
  std::mutex lock;
  std::map<std::uint64_t, std::weak_ptr<SocketWatcher>> watchers;
  // Ids count up instead of being reused, so a late event cannot reach another watcher the way a
  // recycled descriptor number could; 0 stays free to mean unregistered.
  std::uint64_t next = 1;
};

namespace {

void run(const std::shared_ptr<EventLoop::State>& state) {
  epoll_event events[64];
  while (true) {
    const int n = ::epoll_wait(state->epoll, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < n; ++i) {
      std::shared_ptr<SocketWatcher> watcher;
      {
        std::lock_guard guard(state->lock);
        auto at = state->watchers.find(events[i].data.u64);
        if (at != state->watchers.end()) watcher = at->second.lock();
      }
      // Runs with the table unlocked, because a callback or a watcher's destructor may call add or
      // remove, which take the same non-recursive mutex.
      if (watcher) watcher->onSocketEvents(events[i].events);
    }
  }
}

}  // namespace

EventLoop::EventLoop() : state_(std::make_shared<State>()) {
  state_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (state_->epoll < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  // The loop lives as long as the process; its thread is never joined.
  auto handle = sorvik_utils::thread::spawn_named("P2P Socket Events", [state = state_] { run(state); });
  (void)handle;
}

EventLoop& EventLoop::shared() {
  // Never deleted, so nothing tears it down at exit while its thread still runs.
  static EventLoop* loop = new EventLoop();
  return *loop;
}

std::uint64_t EventLoop::add(int fd, std::weak_ptr<SocketWatcher> watcher) {
  std::uint64_t id = 0;
  {
    std::lock_guard guard(state_->lock);
    id = state_->next++;
    state_->watchers.emplace(id, std::move(watcher));
  }
  epoll_event event{};
  event.events = EPOLLONESHOT;
  event.data.u64 = id;
  ::epoll_ctl(state_->epoll, EPOLL_CTL_ADD, fd, &event);
  return id;
}

void EventLoop::arm(std::uint64_t id, int fd, std::uint32_t events, bool persistent) {
  epoll_event event{};
  event.events = events | (persistent ? 0u : static_cast<std::uint32_t>(EPOLLONESHOT));
  event.data.u64 = id;
  ::epoll_ctl(state_->epoll, EPOLL_CTL_MOD, fd, &event);
}

void EventLoop::remove(std::uint64_t id, int fd) {
  ::epoll_ctl(state_->epoll, EPOLL_CTL_DEL, fd, nullptr);
  std::lock_guard guard(state_->lock);
  state_->watchers.erase(id);
}

}  // namespace platform::network::internal
