// Two network namespaces of our own joined by a veth pair: the server's end holds two addresses on
// one subnet (as a machine on Wi-Fi and Ethernet to the same network), the client's end one.
// Made with `ip` (root only) and removed with the object; code runs inside either namespace on a
// thread of its own, and sockets made there stay there.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "tests/support/netns_pair.h"

namespace tessa_sync_quic::testing {

class TwoAddressLink {
 public:
  static constexpr const char* kPrimary = "10.201.0.1";
  static constexpr const char* kSecondary = "10.201.0.2";
  static constexpr const char* kClient = "10.201.0.10";

  // None when the namespaces cannot be made (not root, no `ip`).
  static std::optional<TwoAddressLink> create() {
    using test_support::NetnsPair;
    std::string why;
    auto namespaces = NetnsPair::create("tqf", "s", "c", why);
    if (!namespaces) return std::nullopt;
    const std::string& s = namespaces->first();
    const std::string& c = namespaces->second();
    const bool ok = NetnsPair::run(fmt::format("ip link add {} netns {} type veth peer name {} netns {}", s, s, c, c)) &&
                    NetnsPair::run(fmt::format("ip -n {0} addr add {1}/24 dev {0} && ip -n {0} addr add {2}/24 dev {0}", s, kPrimary, kSecondary)) &&
                    NetnsPair::run(fmt::format("ip -n {0} addr add {1}/24 dev {0}", c, kClient)) &&
                    NetnsPair::run(fmt::format("ip -n {0} link set {0} up && ip -n {1} link set {1} up", s, c));
    if (!ok) return std::nullopt;  // the namespaces go, and their links with them
    return TwoAddressLink(std::move(*namespaces));
  }

  template <typename Body>
  void in_server(Body&& body) const {
    namespaces_.in_first(std::forward<Body>(body));
  }
  template <typename Body>
  void in_client(Body&& body) const {
    namespaces_.in_second(std::forward<Body>(body));
  }

 private:
  explicit TwoAddressLink(test_support::NetnsPair namespaces) : namespaces_(std::move(namespaces)) {}

  test_support::NetnsPair namespaces_;
};

}  // namespace tessa_sync_quic::testing
