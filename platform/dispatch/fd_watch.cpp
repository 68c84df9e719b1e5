/*
 * Runs a callback on a dedicated thread whenever a borrowed descriptor has input. The thread polls
 * that descriptor together with an eventfd, and the destructor writes to the eventfd to end the
 * loop. Both sides share one heap-allocated state, which the join keeps alive until the thread is
 * done with it.
 */
#include "platform/dispatch/fd_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "sorvik_utils/thread.h"

namespace platform::dispatch {

struct FdWatch::State {
  int fd;
  int wake;
  std::function<void()> readable;
  std::thread thread;
};

std::expected<std::unique_ptr<FdWatch>, std::string> FdWatch::start(int fd, std::string threadName,
                                                                    std::function<void()> readable) {
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) return std::unexpected(std::string("cannot make an event descriptor: ") + std::strerror(errno));
  auto state = std::make_unique<State>(State{fd, wake, std::move(readable), {}});
  State* raw = state.get();
  raw->thread = std::thread([raw, name = std::move(threadName)] {
    sorvik_utils::thread::set_current_name(name);
    for (;;) {
      pollfd fds[2] = {{raw->fd, POLLIN, 0}, {raw->wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the input, so a release wins even when data is waiting.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      // poll reports a level, not an edge: input that the callback leaves unread brings another
      // call at once.
      if ((fds[0].revents & POLLIN) != 0) raw->readable();
    }
  });
  return std::unique_ptr<FdWatch>(new FdWatch(std::move(state)));
}

FdWatch::FdWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

FdWatch::~FdWatch() {
  const std::uint64_t one = 1;
  // An eventfd write fails only on overflow, which one write cannot reach.
  (void)!::write(state_->wake, &one, sizeof one);
  // Join before closing, since the thread may still be polling the wake descriptor.
  state_->thread.join();
  ::close(state_->wake);
}

}  // namespace platform::dispatch
