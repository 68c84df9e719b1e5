// Two network namespaces of our own joined by two veth pairs: the first pair's ends are both named
// "awdl0" (10.231.0.1 and .2), the second's "p2pb0" (10.232.0.1 and .2), standing for a
// peer-to-peer link and a link of another name. Made with `ip` (root only) and removed with the
// object. Sockets belong to the namespace of the thread that makes them: make them in in_a() or
// in_b(); use them from anywhere.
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

namespace p2p_tests {

class NetnsLink {
 public:
  static constexpr const char* kLinkName = "awdl0";
  static constexpr const char* kA = "10.231.0.1";
  static constexpr const char* kB = "10.231.0.2";
  static constexpr const char* kOtherName = "p2pb0";
  static constexpr const char* kOtherA = "10.232.0.1";
  static constexpr const char* kOtherB = "10.232.0.2";

  // None, with `why` set, when the namespaces cannot be made.
  static std::optional<NetnsLink> create(std::string& why) {
    static std::atomic<int> made{0};
    if (::geteuid() != 0) {
      why = "network namespaces need root";
      return std::nullopt;
    }
    NetnsLink link(fmt::format("p2n{}{}", ::getpid(), made++));
    const std::string& a = link.a_;
    const std::string& b = link.b_;
    auto pair = [&](const char* name, const char* addressA, const char* addressB, const char* tag) {
      const std::string ta = a + tag;
      const std::string tb = b + tag;
      return run(fmt::format("ip link add {} netns {} type veth peer name {} netns {}", ta, a, tb, b)) &&
             run(fmt::format("ip -n {} link set {} name {} && ip -n {} link set {} name {}", a, ta, name, b, tb, name)) &&
             run(fmt::format("ip -n {0} addr add {1}/24 dev {2} && ip -n {0} link set {2} up", a, addressA, name)) &&
             run(fmt::format("ip -n {0} addr add {1}/24 dev {2} && ip -n {0} link set {2} up", b, addressB, name));
    };
    const bool ok = run(fmt::format("ip netns add {} && ip netns add {}", a, b)) &&
                    run(fmt::format("ip -n {} link set lo up && ip -n {} link set lo up", a, b)) &&
                    pair(kLinkName, kA, kB, "p") && pair(kOtherName, kOtherA, kOtherB, "q");
    if (!ok) {
      why = "`ip` could not make the namespaces and veth pairs";
      return std::nullopt;  // the destructor removes what was made
    }
    return link;
  }

  NetnsLink(NetnsLink&& other) noexcept : a_(std::exchange(other.a_, {})), b_(std::exchange(other.b_, {})) {}
  NetnsLink& operator=(NetnsLink&&) = delete;
  // Removing a namespace removes its veth ends, and with them the other ends.
  ~NetnsLink() {
    if (!a_.empty()) run(fmt::format("ip netns del {} 2>/dev/null; ip netns del {} 2>/dev/null; true", a_, b_));
  }

  template <typename Body>
  void in_a(Body&& body) const {
    in(a_, std::forward<Body>(body));
  }
  template <typename Body>
  void in_b(Body&& body) const {
    in(b_, std::forward<Body>(body));
  }

 private:
  explicit NetnsLink(const std::string& stem) : a_(stem + "a"), b_(stem + "b") {}

  static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

  template <typename Body>
  static void in(const std::string& name, Body&& body) {
    std::thread([&] {
      const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
      if (fd >= 0) ::close(fd);
      if (entered) body();
    }).join();
  }

  std::string a_;
  std::string b_;
};

}  // namespace p2p_tests
