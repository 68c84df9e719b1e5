// Peer connections over real sockets between two network namespaces: the opening datagram both
// ways, a silent or wrong peer, an owner's no, the exact bytes of a TCP send, a closing peer, a
// link of another name, and the pairing exchange client against server. Every test checks that
// no descriptor is left behind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "netns_link.h"
#include "p2p_harness.h"
#include "platform/network/socket_connection.h"

namespace p2p_tests {
namespace {

using framework::networking::p2p::ESDeniedPeers;
using platform::network::Connection;
using platform::network::Listener;
using platform::network::SocketOptions;
using Role = ESConfig::SocketRole;
using State = ESPeerConnection::State;

// The client's host offers this text and the server's host must log "approvePeer " followed by
// exactly the same text, so any change made to the JSON on the way fails the pairing test. Its
// peer_id is also the one looked up in `denied_`.
constexpr const char* kRequest = R"({"peer_id":"tablet-7","name":"Tablet","last_seen":9})";
constexpr const char* kOurs = R"({"peer_id":"mac-7","name":"Studio Mac","last_seen":1})";

// The directory iterator holds a descriptor of its own while it lists, and counts it. The baseline
// and the final count both carry that extra one, so comparing them still works.
std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A descriptor may be closed by another thread between the listing and the readlink. The
// error_code form then prints an empty target instead of throwing out of a failure message.
std::string openList() {
  std::string out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    out += " " + entry.path().filename().string() + "->" + std::filesystem::read_symlink(entry.path(), ignored).string();
  }
  return out;
}

// Both veth ends stand for the peer-to-peer Wi-Fi link.
SocketOptions wifiLinks() {
  // The answer is wifi whatever the name, so in ALinkOfAnotherNameIsProhibited the type cannot be
  // what gets the link refused; only its name differs.
  return SocketOptions{[](std::string_view) { return InterfaceType::wifi; }};
}

// A plain socket of the test's own, bound in a namespace.
struct RawSocket {
  int fd = -1;
  std::uint16_t port = 0;
  RawSocket(const NetnsLink& link, bool inA, int type, const char* address) {
    // The socket is made inside the body because it belongs to the namespace of the thread that
    // creates it. `sin_port` stays 0, so the kernel picks a free port and getsockname reads it
    // back for the client to dial.
    auto body = [&] {
      fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      ::inet_pton(AF_INET, address, &at.sin_addr);
      ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
      // With a backlog the kernel finishes the handshake by itself, so a client can become ready
      // before the test calls accept.
      if (type == SOCK_STREAM) ::listen(fd, 4);
      socklen_t length = sizeof at;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
      port = ntohs(at.sin_port);
    };
    inA ? link.in_a(body) : link.in_b(body);
  }
  ~RawSocket() {
    if (fd >= 0) ::close(fd);
  }
};

// Each test fills `server_` through listen() and `client_` through connect(), or plays one end
// with a RawSocket. Hosts, delegates and clocks have to be swapped before those calls, since
// environment() hands over the pointers it finds at that moment.
class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (auto made = NetnsLink::create(why)) link_.emplace(std::move(*made));
    if (!link_) GTEST_SKIP() << "skipped: " << why;
    {
      // The process's epoll thread and its descriptor come with the first socket watched.
      std::shared_ptr<Listener> warm;
      link_->in_a([&] { warm = *platform::network::makeSocketListener(NetnsLink::kLinkName,
                                                                       makeConfig(ESProtocol::udp, Role::SessionData).connectionParameters); });
      warm->start(listenerQueue_, [](std::shared_ptr<Connection>) {});
      warm->cancel();
    }
    // Taken after the warm-up listener, so that the lasting epoll descriptor is part of the
    // baseline; counted earlier, it would look like a leak of the first test.
    descriptors_ = openDescriptors();
  }
  // A skipped test still comes here, with no link and no baseline to compare. Otherwise the count
  // is polled rather than read once, because descriptors may be closed on other threads shortly
  // after release() returns.
  void TearDown() override {
    if (!link_) return;
    release();
    EXPECT_TRUE(eventually([&] { return openDescriptors() <= descriptors_; })) << openDescriptors() << " > " << descriptors_ << openList();
  }

  // The server's `peer` is set on the listener's queue while the test thread polls it, hence the
  // lock.
  struct Side {
    std::shared_ptr<p2p_fakes::RecordingESHost> host = std::make_shared<p2p_fakes::RecordingESHost>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<platform::dispatch::DispatchClock> clock = platform::dispatch::system_dispatch_clock();
    std::mutex lock;
    std::shared_ptr<ESPeerConnection> peer;

    // Returns a copy of the pointer, so the peer stays alive for the caller even if release()
    // empties the side meanwhile, and no call into the peer is made under the lock.
    std::shared_ptr<ESPeerConnection> current() {
      std::lock_guard guard(lock);
      return peer;
    }
    // Before the listener has taken a connection there is no peer; a default State lets tests poll
    // from the start without a null check.
    State state() {
      auto now = current();
      return now ? now->state() : State{};
    }
  };

  // Host and clock are the side's own, while the main queue, the denied peers and the pairing
  // prompts are shared by both ends.
  ESPeerConnection::Environment environment(Side& side) {
    ESPeerConnection::Environment made;
    made.host = side.host;
    made.clock = side.clock;
    made.mainQueue = main_;
    made.deniedPeers = denied_;
    made.pairingPrompts = prompts_;
    return made;
  }

  // The server's listener on "awdl0" in namespace A; each connection it takes becomes `server`'s.
  void listen(const ESConfig& config) {
    link_->in_a([&] { listener_ = *platform::network::makeSocketListener(NetnsLink::kLinkName, config.connectionParameters, std::nullopt, wifiLinks()); });
    // `config` is captured by value because connections arrive after listen() has returned. The
    // peer is stored before it starts, so a poll can see it from its first state, and the lock is
    // let go before start() runs.
    listener_->start(listenerQueue_, [this, config](std::shared_ptr<Connection> connection) {
      auto peer = ESPeerConnection::make(std::move(connection), config, server_.delegate, std::nullopt, environment(server_));
      {
        std::lock_guard guard(server_.lock);
        server_.peer = peer;
      }
      peer->start();
    });
  }

  // The client's connection from namespace B over `name` to `host`:`port`.
  void connect(const ESConfig& config, const char* host, std::uint16_t port, const char* name = NetnsLink::kLinkName) {
    std::shared_ptr<Connection> connection;
    link_->in_b([&] { connection = *platform::network::makeSocketConnection({host, port, name}, config.connectionParameters, wifiLinks()); });
    client_.peer = ESPeerConnection::make(connection, config, client_.delegate, fmt::format("{}:{}", host, port), environment(client_));
    client_.peer->start();
  }

  // Runs after each round and again from TearDown, so every step tolerates sides that are already
  // empty. Peers are moved out under the lock but cancelled outside it. The empty sync at the end
  // returns once the blocks queued before it on the listener's queue have run.
  void release() {
    if (listener_) listener_->cancel();
    listener_.reset();
    for (Side* side : {&server_, &client_}) {
      std::shared_ptr<ESPeerConnection> peer;
      {
        std::lock_guard guard(side->lock);
        peer = std::move(side->peer);
      }
      if (peer) peer->connection()->cancel();
    }
    listenerQueue_->sync([] {});
  }

  // Declared first and so destroyed last: the namespaces outlive the listener and both sides.
  std::optional<NetnsLink> link_;
  std::size_t descriptors_ = 0;
  // Work posted here waits for drain(), which is why the pairing test drains inside its polling
  // conditions.
  std::shared_ptr<platform::dispatch::ManualMainQueue> main_ = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<ESDeniedPeers> denied_ = std::make_shared<ESDeniedPeers>();
  std::shared_ptr<framework::networking::p2p::ESPairingPrompts> prompts_ = std::make_shared<framework::networking::p2p::ESPairingPrompts>();
  std::shared_ptr<platform::dispatch::SerialQueue> listenerQueue_ = std::make_shared<platform::dispatch::SerialQueue>("P2P Server Processor");
  std::shared_ptr<Listener> listener_;
  Side server_;
  Side client_;
};

TEST_F(NetnsTest, HelloBothWaysResolvesBothEndsAndAnOwnersNoCancelsItsEnd) {
  for (bool serverSaysYes : {true, false}) {
    SCOPED_TRACE(serverSaysYes);
    server_.delegate = std::make_shared<RecordingDelegate>();
    server_.delegate->answer = serverSaysYes;
    const auto config = makeConfig(ESProtocol::udp, Role::SessionData);
    listen(config);
    connect(config, NetnsLink::kA, listener_->port());
    const State ready = State::readyWith(State::Ready::receivedUdpAck);
    // The client must become ready in both rounds: a no from the server's owner ends the server's
    // end only.
    EXPECT_TRUE(eventually([&] { return client_.state() == ready; })) << client_.state().text();
    if (serverSaysYes) {
      EXPECT_TRUE(eventually([&] { return server_.state() == ready; })) << server_.state().text();
    } else {
      EXPECT_TRUE(eventually([&] { return server_.state() == State::cancelled(); })) << server_.state().text();
    }
    auto path = client_.peer->connection()->currentPath();
    ASSERT_TRUE(path.remoteInterface);
    // Both ends of the link bear this name, which is possible because each lies in a namespace of
    // its own.
    EXPECT_EQ(path.remoteInterface->name, "awdl0");
    EXPECT_EQ(path.remoteEndpoint->host, NetnsLink::kA);
    // Without this, the next round's polls could be satisfied by the peer left over from this one.
    release();
  }
}

TEST_F(NetnsTest, ASilentPeerTimesOutOnceOnTheVirtualClock) {
  RawSocket silent(*link_, true, SOCK_DGRAM, NetnsLink::kA);
  auto clock = std::make_shared<platform::dispatch::ManualDispatchClock>();
  client_.clock = clock;
  connect(makeConfig(ESProtocol::udp, Role::SessionData), NetnsLink::kA, silent.port);
  ASSERT_TRUE(eventually([&] { return client_.state() == State::awaitingUdpAck(0); })) << client_.state().text();
  char hello[32];
  // recv blocks until the opening datagram arrives and returns its length, so the 13 bytes must
  // come as one datagram.
  EXPECT_EQ(::recv(silent.fd, hello, sizeof hello, 0), 13);
  // Each virtual second is followed by three empty syncs, so that a timer's block and the blocks
  // it queues in turn run before the clock moves again. After seven seconds the delegate has heard
  // of one timeout, and the state is still awaitingUdpAck, with count 4, not failed.
  for (int i = 0; i < 7; ++i) {
    clock->advance(std::chrono::seconds(1));
    for (int k = 0; k < 3; ++k) client_.peer->connectionQueue()->sync([] {});
  }
  EXPECT_EQ(client_.delegate->events(), std::vector<std::string>{"fail initialUdpAckTimedOut"});
  EXPECT_EQ(client_.state(), State::awaitingUdpAck(4));
}

TEST_F(NetnsTest, AWrongFirstDatagramFailsTheConnection) {
  // The first has the right length, 13, and differs in its last letter; the second is too short;
  // the third begins with "helloTessaron" and goes on, so a match on the prefix alone must not
  // pass.
  for (std::string first : {"helloTessaroX", "hi", "helloTessaron and more"}) {
    SCOPED_TRACE(first);
    RawSocket peer(*link_, true, SOCK_DGRAM, NetnsLink::kA);
    // A fresh delegate per round: the old one already holds "fail unknown" and would satisfy the
    // poll at once.
    client_.delegate = std::make_shared<RecordingDelegate>();
    connect(makeConfig(ESProtocol::udp, Role::SessionData), NetnsLink::kA, peer.port);
    char hello[32];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // The raw socket is not connected, so the client's address is taken from its hello in order to
    // answer it.
    ASSERT_EQ(::recvfrom(peer.fd, hello, sizeof hello, 0, reinterpret_cast<sockaddr*>(&from), &length), 13);
    ::sendto(peer.fd, first.data(), first.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    EXPECT_TRUE(eventually([&] { return client_.delegate->events() == std::vector<std::string>{"fail unknown"}; }));
    EXPECT_EQ(client_.state(), State::failed("Invalid initial UDP message received"));
    release();
  }
}

TEST_F(NetnsTest, ATcpSendArrivesFramedAndAClosingPeerEndsTheLoopOnce) {
  RawSocket listener(*link_, true, SOCK_STREAM, NetnsLink::kA);
  connect(makeConfig(ESProtocol::tcp, Role::SessionData), NetnsLink::kA, listener.port);
  ASSERT_TRUE(eventually([&] { return client_.state() == State::readyWith(State::Ready::peerApproved); })) << client_.state().text();
  std::atomic<int> errors{0};
  std::atomic<int> chunks{0};
  client_.peer->setRecvCompletion([&](auto result) { (result ? chunks : errors)++; });
  client_.peer->receivePartial();
  const int accepted = ::accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  client_.peer->send(bytes("abc"));
  std::uint8_t got[11] = {};
  std::size_t have = 0;
  // TCP keeps no message boundaries, so one recv may bring only part of the frame. A closed or
  // failed socket gives 0 or -1 and stops the test instead of looping.
  while (have < sizeof got) {
    const ssize_t n = ::recv(accepted, got + have, sizeof got - have, 0);
    ASSERT_GT(n, 0);
    have += static_cast<std::size_t>(n);
  }
  // Two little-endian words of four bytes precede the body, the second being the body's length, 3.
  // Together 8 + 3 = 11 bytes, the size of `got`.
  EXPECT_EQ(std::vector<std::uint8_t>(got, got + 11), (std::vector<std::uint8_t>{11, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));
  ::close(accepted);
  EXPECT_TRUE(eventually([&] { return errors.load() == 1; }));
  // Gives a receive loop that wrongly carried on after the close time to report a second error. No
  // chunk is expected either, as the test's end never sent anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(errors.load(), 1);
  EXPECT_EQ(chunks.load(), 0);
}

TEST_F(NetnsTest, ALinkOfAnotherNameIsProhibited) {
  connectivity_fakes::LogCapture log;
  RawSocket listener(*link_, true, SOCK_STREAM, NetnsLink::kOtherA);
  connect(makeConfig(ESProtocol::tcp, Role::Coordinator), NetnsLink::kOtherA, listener.port, NetnsLink::kOtherName);
  EXPECT_TRUE(eventually([&] { return client_.state().kind == State::Case::failed; })) << client_.state().text();
  EXPECT_EQ(linesWith(log, " Cancelling prohibited interface: p2pb0"), 1u);
  // The refusal shows in the state and the log; the delegate is not told.
  EXPECT_TRUE(client_.delegate->events().empty());
}

TEST_F(NetnsTest, PairingClientAgainstServer) {
  struct Case {
    const char* name;
    bool paired;
    // Unset when the tablet is already paired, since no prompt is then expected.
    std::optional<bool> answer;
  };
  // "no" comes last because it leaves tablet-7 in `denied_`, which is not renewed between cases.
  for (const Case& c : {Case{"paired", true, std::nullopt}, Case{"yes", false, true}, Case{"no", false, false}}) {
    SCOPED_TRACE(c.name);
    // The same tablet in each case: a line of its own, so that the last prompt does not hold it back.
    prompts_ = std::make_shared<framework::networking::p2p::ESPairingPrompts>();
    server_.host = std::make_shared<p2p_fakes::RecordingESHost>();
    server_.host->paired = c.paired;
    server_.host->ourPeerInfo = kOurs;
    client_.host = std::make_shared<p2p_fakes::RecordingESHost>();
    client_.host->client = true;
    client_.host->ourPeerInfo = kRequest;
    const auto config = makeConfig(ESProtocol::tcp, Role::Coordinator);
    listen(config);
    connect(config, NetnsLink::kA, listener_->port());
    const State approved = State::readyWith(State::Ready::peerApproved);
    if (c.answer) {
      std::function<void(bool)> prompt;
      ASSERT_TRUE(eventually([&] {
        main_->drain();
        prompt = server_.host->takePairingCompletion();
        return static_cast<bool>(prompt);
      }));
      // Checked before the prompt is answered: the client must already report that it is waiting,
      // under the name taken from the server's `kOurs`.
      EXPECT_TRUE(eventually([&] { return client_.host->calls().size() >= 2; }));
      EXPECT_EQ(client_.host->calls().back(), "pendingPairingToRemoteHostP2P Studio Mac");
      prompt(*c.answer);
    }
    if (c.answer.value_or(true)) {
      EXPECT_TRUE(eventually([&] { return client_.state() == approved && server_.state() == approved; }))
          << client_.state().text() << " / " << server_.state().text();
      const auto calls = server_.host->calls();
      // A tablet that was already paired is approved without being stored again, so approvePeer is
      // expected only after a prompt.
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "approvePeer " + std::string(kRequest)), c.answer ? 1 : 0);
    } else {
      EXPECT_TRUE(eventually([&] {
        main_->drain();
        const auto calls = client_.host->calls();
        return !calls.empty() && calls.back() == "remoteHostDeniedPairing Studio Mac 0";
      }));
      EXPECT_TRUE(eventually([&] { return server_.state() == State::cancelled(); })) << server_.state().text();
      EXPECT_TRUE(denied_->isDenied("tablet-7"));
    }
    release();
  }
}

}  // namespace
}  // namespace p2p_tests
