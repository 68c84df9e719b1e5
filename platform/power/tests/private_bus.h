// A dbus-daemon of a test's own and a bus connection served on its own thread, for tests that
// stand in for system services on a private bus.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace platform::power {
namespace {

// A dbus-daemon of the test's own, with the session policy (anyone may own any name).
class PrivateBus {
 public:
  PrivateBus() {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
  }
  ~PrivateBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

inline sd_bus* connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  if (sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// A connection served on its own thread; work for it is queued and runs there.
class BusPeer {
 public:
  explicit BusPeer(const std::string& address) : bus_(connect(address)), wake_(::eventfd(0, EFD_CLOEXEC)) {}
  virtual ~BusPeer() {
    stop();
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    ::close(wake_);
  }
  // Ends the serving thread; a subclass calls it first, before its own members go.
  void stop() {
    if (!thread_.joinable()) return;
    post(nullptr);
    thread_.join();
  }
  bool connected() const { return bus_ != nullptr; }
  void run() {
    thread_ = std::thread([this] {
      while (true) {
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wake_, POLLIN, 0}};
        ::poll(fds, 2, 100);
        if (fds[1].revents == 0) continue;
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = ::read(wake_, &count, sizeof count);
        std::vector<std::function<void(sd_bus*)>> work;
        {
          std::lock_guard guard(lock_);
          work.swap(work_);
        }
        for (auto& task : work) {
          if (!task) return;
          task(bus_);
        }
      }
    });
  }
  void post(std::function<void(sd_bus*)> task) {
    {
      std::lock_guard guard(lock_);
      work_.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
  }
  void emitPrepareForSleep(bool sleeping) {
    post([sleeping](sd_bus* bus) {
      sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                         static_cast<int>(sleeping));
    });
  }

 protected:
  sd_bus* bus_;

 private:
  int wake_;
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::function<void(sd_bus*)>> work_;
};

}  // namespace
}  // namespace platform::power
