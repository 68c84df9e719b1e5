// Test support shared across packages: two network namespaces of our own, made with `ip` (root
// only) and removed with the object, with a way to run code inside either. Sockets belong to the
// namespace of the thread that makes them: make them inside in_first()/in_second(), use them from
// anywhere. Links between the two are the caller's to add.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace test_support {

class NetnsPair {
 public:
  // None, with `why` set, when the namespaces cannot be made. Names are `stem`, the process id, a
  // counter and the suffix, so concurrent test programs never share one.
  static std::optional<NetnsPair> create(const std::string& stem, const char* suffixFirst, const char* suffixSecond,
                                         std::string& why) {
    static std::atomic<int> made{0};
    if (::geteuid() != 0) {
      why = "network namespaces need root";
      return std::nullopt;
    }
    const std::string base = fmt::format("{}{}{}", stem, ::getpid(), made++);
    NetnsPair pair(base + suffixFirst, base + suffixSecond);
    if (!run(fmt::format("ip netns add {} && ip netns add {}", pair.first_, pair.second_)) ||
        !run(fmt::format("ip -n {} link set lo up && ip -n {} link set lo up", pair.first_, pair.second_))) {
      why = "`ip` could not make the namespaces";
      return std::nullopt;  // the destructor removes what was made
    }
    return pair;
  }

  NetnsPair(NetnsPair&& other) noexcept
      : first_(std::exchange(other.first_, {})), second_(std::exchange(other.second_, {})) {}
  NetnsPair& operator=(NetnsPair&&) = delete;
  // Removing a namespace removes its veth ends, and with them the other ends.
  ~NetnsPair() {
    if (!first_.empty()) run(fmt::format("ip netns del {} 2>/dev/null; ip netns del {} 2>/dev/null; true", first_, second_));
  }

  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }

  template <typename Body>
  void in_first(Body&& body) const {
    in(first_, std::forward<Body>(body));
  }
  template <typename Body>
  void in_second(Body&& body) const {
    in(second_, std::forward<Body>(body));
  }

  // Runs a shell command quietly; true when it succeeded.
  static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

 private:
  NetnsPair(std::string first, std::string second) : first_(std::move(first)), second_(std::move(second)) {}

  template <typename Body>
  static void in(const std::string& name, Body&& body) {
    std::thread([&] {
      const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
      if (fd >= 0) ::close(fd);
      if (entered) body();
    }).join();
  }

  std::string first_;
  std::string second_;
};

}  // namespace test_support
