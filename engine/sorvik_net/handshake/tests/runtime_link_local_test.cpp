// Link-local IPv6 across a veth pair between two network namespaces: the session's UDP socket
// binds and connects with the scope ids of both addresses (Linux refuses fe80:: without one).
// Skipped without the rights to make namespaces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "runtime_support.h"

namespace sorvik_net::handshake {
namespace {

using namespace testing;

// Returns the raw wait status of std::system, so callers should only compare it with zero, which
// means that the command ran and succeeded. Both output streams are discarded, so a refused
// command shows up only through this result.
int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The port is given in host order and swapped here, while the scope is an interface index and is
// stored as it is. An index means something only in the namespace where it was looked up.
SocketAddress v6_address(const char* ip, std::uint16_t port, std::uint32_t scope) {
  sockaddr_in6 in{};
  in.sin6_family = AF_INET6;
  in.sin6_port = htons(port);
  in.sin6_scope_id = scope;
  ::inet_pton(AF_INET6, ip, &in.sin6_addr);
  SocketAddress a;
  std::memcpy(&a.storage, &in, sizeof in);
  a.len = sizeof in;
  return a;
}

// Builds two namespaces joined by one veth pair, with fe80::a in a_ and fe80::b in b_. The process
// id in every name keeps two test processes running at once from colliding.
class LinkLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the rights to make network namespaces";
    const auto id = std::to_string(::getpid());
    // The namespace names are set before any command runs, because TearDown runs after a skip too
    // and must remove whatever half of the setup was made.
    a_ = "hs_a_" + id;
    b_ = "hs_b_" + id;
    // Linux allows 15 characters in an interface name, so the prefix is kept to three: with a
    // seven-digit process id the name has ten.
    const std::string va = "hsa" + id, vb = "hsb" + id;
    if (sh("ip netns add " + a_) != 0 || sh("ip netns add " + b_) != 0 ||
        sh("ip link add " + va + " type veth peer name " + vb) != 0) {
      GTEST_SKIP() << "cannot make namespaces or veth pairs here";
    }
    // From here a failure fails the test instead of skipping it, since the steps above have shown
    // that namespaces and veth pairs can be made.
    ASSERT_EQ(sh("ip link set " + va + " netns " + a_), 0);
    ASSERT_EQ(sh("ip link set " + vb + " netns " + b_), 0);
    // Without nodad the address would stay tentative while duplicate detection runs, and a bind
    // made right after the link comes up could be refused.
    ASSERT_EQ(sh("ip -n " + a_ + " addr add fe80::a/64 dev " + va + " nodad"), 0);
    ASSERT_EQ(sh("ip -n " + b_ + " addr add fe80::b/64 dev " + vb + " nodad"), 0);
    ASSERT_EQ(sh("ip -n " + a_ + " link set " + va + " up"), 0);
    ASSERT_EQ(sh("ip -n " + b_ + " link set " + vb + " up"), 0);
    va_ = va;
    vb_ = vb;
  }
  void TearDown() override {
    // An empty name means that SetUp skipped before choosing one. Deleting a namespace also
    // destroys the veth end inside it, and the other end goes with it.
    if (!a_.empty()) sh("ip netns del " + a_);
    if (!b_.empty()) sh("ip netns del " + b_);
  }
  // Moves the calling thread into the namespace.
  static bool enter(const std::string& ns) {
    const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // setns moves only the calling thread. The descriptor can be closed afterwards because the
    // thread itself then keeps the namespace in use.
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
  }

  std::string a_, b_, va_, vb_;
};

TEST_F(LinkLocal, DatagramsFlowBetweenLinkLocalAddresses) {
  // The handshake stream is a Unix socket pair, which is already connected and so keeps working
  // after its two ends are used from different network namespaces.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  HandshakeServices services;
  // Both sides share this listing, which holds both addresses, so each side finds its own address
  // on a WiFi adapter.
  services.adapters = [] {
    tessa_sysinfo::network::NetworkAdapter a{"veth", AdapterType::WiFi, {}, 0, 0};
    a.ips = {*tessa_sysinfo::network::IpAddr::parse("fe80::a"), *tessa_sysinfo::network::IpAddr::parse("fe80::b")};
    return std::expected<std::vector<tessa_sysinfo::network::NetworkAdapter>, tessa_sysinfo::network::NetworkError>(std::vector{a});
  };
  Side mac, tablet;
  // Each side runs, and makes its sockets, inside its own namespace.
  auto side = [&](const std::string& ns, const std::string& dev, const char* ours, const char* theirs, Role role, int fd, Side& s)
      -> std::expected<FinalizedSocket, HandshakeError> {
    if (!enter(ns)) return std::unexpected(HandshakeError::internal("setns failed"));
    // The lookup has to follow enter(), as the interface is visible only inside its namespace. The
    // peer's address gets this same index, because a scope names the local interface used to reach
    // it.
    const auto scope = ::if_nametoindex(dev.c_str());
    HandshakeRuntime rt(HandshakeConfig::for_net("peer", v6_address(ours, 7000, scope), v6_address(theirs, 7001, scope), role,
                                                 AdapterType::WiFi, ConnectivitySource::ListenerQUIC),
                        s.app, std::string(kPlainDatagramProtocol), descriptor_stream(fd, true), s.state, s.keys, services);
    auto status = drive(rt);
    if (!status) return std::unexpected(std::move(status.error()));
    auto done = std::move(rt).finalize_connected_socket();
    if (!done) return done;
    auto& udp = *std::get<session::SessionSocket::Datagram>(done->session_socket.value).socket;
    (void)udp.set_read_timeout(std::chrono::seconds(5));
    // Each side sends before it reads, so neither waits for the other to begin. The read timeout
    // turns a lost datagram into an error instead of a hang.
    if (!udp.send_data({'x'})) return std::unexpected(HandshakeError::internal("send failed"));
    std::array<std::uint8_t, 64> buf{};
    auto got = udp.recv_data(buf);
    if (!got || *got != 1) return std::unexpected(HandshakeError::internal("no datagram"));
    return done;
  };
  // std::launch::async is required: a deferred call would run on the test's own thread and move
  // that thread into the namespace. std::ref is needed because std::async otherwise copies its
  // arguments.
  auto a = std::async(std::launch::async, side, a_, va_, "fe80::a", "fe80::b", Role::Server, pair[0], std::ref(mac));
  auto b = std::async(std::launch::async, side, b_, vb_, "fe80::b", "fe80::a", Role::Client, pair[1], std::ref(tablet));
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra) << ra.error().to_string();
  ASSERT_TRUE(rb) << rb.error().to_string();
}

}  // namespace
}  // namespace sorvik_net::handshake
