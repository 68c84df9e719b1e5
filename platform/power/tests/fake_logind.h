// Test helper: logind as a test stands it in on a private bus: its name, its Inhibit method
// (answered with the write end of a pipe whose read end tells when the caller lets go) and its
// PrepareForSleep signal (BusPeer's).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/power/tests/private_bus.h"

namespace platform::power {
namespace {

// logind's name, its Inhibit method and its signal.
class FakeLogind : public BusPeer {
 public:
  explicit FakeLogind(const std::string& address) : BusPeer(address) {
    if (!connected()) return;
    sd_bus_add_object(bus_, nullptr, "/org/freedesktop/login1", &onCall, this);
    sd_bus_request_name(bus_, "org.freedesktop.login1", 0);
    run();
  }
  ~FakeLogind() override {
    stop();
    for (int fd : held_) ::close(fd);
  }

  // Waits until `count` Inhibit calls came in.
  bool waitInhibits(std::size_t count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
  }
  std::vector<std::string> call(std::size_t index) {
    std::lock_guard guard(lock_);
    return calls_.at(index);
  }
  std::size_t inhibits() {
    std::lock_guard guard(lock_);
    return held_.size();
  }
  // Whether the caller still holds the inhibitor of the Inhibit call `index`.
  bool held(std::size_t index, std::chrono::milliseconds wait) {
    int fd = 0;
    {
      std::lock_guard guard(lock_);
      fd = held_.at(index);
    }
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, static_cast<int>(wait.count())) == 0;
  }

 private:
  static int onCall(sd_bus_message* message, void* self, sd_bus_error*) {
    if (!sd_bus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Inhibit")) return 0;
    const char* fields[4] = {};
    sd_bus_message_read(message, "ssss", &fields[0], &fields[1], &fields[2], &fields[3]);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    auto* fake = static_cast<FakeLogind*>(self);
    {
      std::lock_guard guard(fake->lock_);
      fake->calls_.push_back({fields[0], fields[1], fields[2], fields[3]});
      fake->held_.push_back(ends[0]);
    }
    const int replied = sd_bus_reply_method_return(message, "h", ends[1]);
    ::close(ends[1]);
    fake->changed_.notify_all();
    return replied < 0 ? replied : 1;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::vector<std::string>> calls_;
  std::vector<int> held_;
};

}  // namespace
}  // namespace platform::power
