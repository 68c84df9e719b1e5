// Two network namespaces of our own joined by two veth pairs: the first pair's ends are both named
// "awdl0" (10.231.0.1 and .2), the second's "p2pb0" (10.232.0.1 and .2), standing for a
// peer-to-peer link and a link of another name. Made with `ip` (root only) and removed with the
// object. Sockets belong to the namespace of the thread that makes them: make them in in_a() or
// in_b(); use them from anywhere.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "tests/support/netns_pair.h"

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
    auto namespaces = test_support::NetnsPair::create("p2n", "a", "b", why);
    if (!namespaces) return std::nullopt;
    const std::string& a = namespaces->first();
    const std::string& b = namespaces->second();
    auto pair = [&](const char* name, const char* addressA, const char* addressB, const char* tag) {
      using test_support::NetnsPair;
      const std::string ta = a + tag;
      const std::string tb = b + tag;
      return NetnsPair::run(fmt::format("ip link add {} netns {} type veth peer name {} netns {}", ta, a, tb, b)) &&
             NetnsPair::run(fmt::format("ip -n {} link set {} name {} && ip -n {} link set {} name {}", a, ta, name, b, tb, name)) &&
             NetnsPair::run(fmt::format("ip -n {0} addr add {1}/24 dev {2} && ip -n {0} link set {2} up", a, addressA, name)) &&
             NetnsPair::run(fmt::format("ip -n {0} addr add {1}/24 dev {2} && ip -n {0} link set {2} up", b, addressB, name));
    };
    if (!pair(kLinkName, kA, kB, "p") || !pair(kOtherName, kOtherA, kOtherB, "q")) {
      why = "`ip` could not make the veth pairs";
      return std::nullopt;  // the namespaces go, and their links with them
    }
    return NetnsLink(std::move(*namespaces));
  }

  template <typename Body>
  void in_a(Body&& body) const {
    namespaces_.in_first(std::forward<Body>(body));
  }
  template <typename Body>
  void in_b(Body&& body) const {
    namespaces_.in_second(std::forward<Body>(body));
  }

 private:
  explicit NetnsLink(test_support::NetnsPair namespaces) : namespaces_(std::move(namespaces)) {}

  test_support::NetnsPair namespaces_;
};

}  // namespace p2p_tests
