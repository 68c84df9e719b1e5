// Two network namespaces of our own joined by a veth pair: the server's end holds two addresses on
// one subnet (as a machine on Wi-Fi and Ethernet to the same network), the client's end one.
// Made with `ip` (root only) and removed with the object; code runs inside either namespace on a
// thread of its own, and sockets made there stay there.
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

namespace tessa_sync_quic::testing {

class TwoAddressLink {
 public:
  static constexpr const char* kPrimary = "10.201.0.1";
  static constexpr const char* kSecondary = "10.201.0.2";
  static constexpr const char* kClient = "10.201.0.10";

  // None when the namespaces cannot be made (not root, no `ip`).
  static std::optional<TwoAddressLink> create() {
    static std::atomic<int> made{0};
    if (::geteuid() != 0) return std::nullopt;
    TwoAddressLink link(fmt::format("tqf{}{}", ::getpid(), made++));
    const std::string& s = link.server_;
    const std::string& c = link.client_;
    const bool ok = run(fmt::format("ip netns add {} && ip netns add {}", s, c)) &&
                    run(fmt::format("ip link add {} netns {} type veth peer name {} netns {}", s, s, c, c)) &&
                    run(fmt::format("ip -n {0} addr add {1}/24 dev {0} && ip -n {0} addr add {2}/24 dev {0}", s, kPrimary, kSecondary)) &&
                    run(fmt::format("ip -n {0} addr add {1}/24 dev {0}", c, kClient)) &&
                    run(fmt::format("ip -n {0} link set lo up && ip -n {0} link set {0} up", s)) &&
                    run(fmt::format("ip -n {0} link set lo up && ip -n {0} link set {0} up", c));
    if (!ok) return std::nullopt;  // the destructor removes what was made
    return link;
  }

  TwoAddressLink(TwoAddressLink&& other) noexcept : server_(std::exchange(other.server_, {})), client_(std::exchange(other.client_, {})) {}
  TwoAddressLink& operator=(TwoAddressLink&&) = delete;
  // Removing a namespace removes its end of the veth pair, and with it the other end.
  ~TwoAddressLink() {
    if (!server_.empty()) run(fmt::format("ip netns del {} 2>/dev/null; ip netns del {} 2>/dev/null; true", server_, client_));
  }

  template <typename Body>
  void in_server(Body&& body) const {
    in(server_, std::forward<Body>(body));
  }
  template <typename Body>
  void in_client(Body&& body) const {
    in(client_, std::forward<Body>(body));
  }

 private:
  explicit TwoAddressLink(const std::string& stem) : server_(stem + "s"), client_(stem + "c") {}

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

  std::string server_;
  std::string client_;
};

}  // namespace tessa_sync_quic::testing
