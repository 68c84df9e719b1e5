// One server runtime against a scripted peer on the other end of a socket pair: the order of the
// exchange, the refusals, the two timeout periods, the read-ahead at completion and the agreement
// rule.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "runtime_support.h"
#include "sorvik_net/protocol/message_codec.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::handshake {
namespace {

using namespace testing;
using protocol::NetworkMessage;
using sorvik_net::protocol::Bytes;
using sorvik_net::protocol::Channel;

// A clock that moves only when a test calls advance(). The time point is shared, so a runtime that
// was given fn() sees every later advance, and a thirty-second timeout can be tested without
// waiting.
struct Clock {
  std::shared_ptr<std::chrono::steady_clock::time_point> at =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  std::function<std::chrono::steady_clock::time_point()> fn() const {
    // Captures the shared pointer by value, so the function stays valid even if it outlives this
    // Clock.
    return [at = at] { return *at; };
  }
  void advance(std::chrono::nanoseconds by) const { *at += by; }
};

// Plays the peer by hand on one thread. The runtime gets ours_, and the test writes and reads raw
// messages on peer_. The socket buffers what is written, so a whole script can be sent before the
// runtime exists, and check_state() then works through it tick by tick.
class ScriptedPeer : public ::testing::Test {
 public:
  ScriptedPeer() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    ours_ = fds[0];
    peer_ = fds[1];
    services_.adapters = loopback_as(AdapterType::WiFi);
    // Tests that wait on real threads replace this clock before they call make().
    services_.now = clock_.fn();
  }
  // Closes only the peer's end, because ours_ belongs to the runtime that make() handed it to.
  ~ScriptedPeer() override { ::close(peer_); }

  // A fresh stream pair for the next runtime (the last one's end went with its runtime).
  void reset_pair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    ::close(peer_);
    ours_ = fds[0];
    peer_ = fds[1];
  }

  // Hands ours_ to the runtime, so each socket pair serves one runtime and another call needs a
  // fresh pair first. Changes to services_ have to be made before the call. The default id is the
  // plain one.
  HandshakeRuntime make(std::string protocol = "tessaron-sorvik/1021") {
    return HandshakeRuntime(HandshakeConfig::for_net("tablet", v4_address("127.0.0.1", 7000), v4_address("127.0.0.1", 7001),
                                                     Role::Server, AdapterType::WiFi, ConnectivitySource::ListenerQUIC),
                            side_.app, std::move(protocol), descriptor_stream(ours_, true), side_.state, side_.keys, services_);
  }

  void send(const NetworkMessage& m) { write_raw(encode(m)); }
  // Accepts the result of a message builder directly. The builder must have succeeded, because the
  // value is taken without a check.
  void send(const std::expected<NetworkMessage, protocol::HandshakeProtocolError>& m) { send(*m); }
  static Bytes encode(const NetworkMessage& m) {
    Bytes out;
    sorvik_net::protocol::write_into(m, out);
    return out;
  }
  // Expects the whole buffer to go out in one write. A failed ASSERT only leaves this helper, so
  // the test itself goes on.
  void write_raw(const Bytes& b) { ASSERT_EQ(::write(peer_, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  // Whatever the runtime has sent so far.
  Bytes drain() {
    Bytes out;
    std::uint8_t buf[4096];
    pollfd p{peer_, POLLIN, 0};
    // A zero timeout collects only what is already buffered. That is enough when the runtime is
    // ticked on this same thread, since its writes are done by the time check_state() returns.
    while (::poll(&p, 1, 0) > 0) {
      const ssize_t n = ::read(peer_, buf, sizeof buf);
      // A closed socket stays readable for poll, so without this exit the loop would never end
      // once the runtime's end is gone.
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

  // Builds a packet that the runtime accepts as it stands; a refusal test changes one field. Every
  // call makes a new random peer id.
  protocol::PeerInfoPacket peer_packet(std::uint16_t version = 1021) {
    auto p = protocol::PeerInfoPacket::new_("com.tessa-hq.TessaronDrennor", "1", "1", tessa_peer_identity::PeerId::new_random());
    p.protocol_version = version;
    p.hostname = "tablet-host";
    return p;
  }

  // Ticks until the runtime is in `state` (or fails the test).
  void tick_until(HandshakeRuntime& rt, State state) {
    // Stops after 20 ticks, so a runtime that is stuck fails the check below instead of looping
    // forever.
    for (int i = 0; i < 20 && rt.state() != state; ++i) ASSERT_TRUE(rt.check_state()) << state_name(rt.state());
    ASSERT_EQ(rt.state(), state);
  }

  int ours_ = -1;
  int peer_ = -1;
  Clock clock_;
  HandshakeServices services_;
  Side side_;
};

TEST_F(ScriptedPeer, ReadAheadAtCompletionIsHandedOnInOrder) {
  // A real UDP socket plays the tablet's datagram end. Binding it to port 0 lets the kernel choose
  // a free port, which is read back and announced in the script.
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  auto any = v4_address("127.0.0.1", 0);
  ::bind(udp, reinterpret_cast<const sockaddr*>(&any.storage), any.len);
  const auto udp_local = local_of(udp);
  const auto udp_port = ntohs(reinterpret_cast<const sockaddr_in*>(&udp_local.storage)->sin_port);

  // Everything the tablet sends, in one write, including its first state-sync message and the
  // first bytes of a second one.
  const auto sync = NetworkMessage::make(Channel::StateSync, 1, Bytes{'{', '}'});
  Bytes all;
  for (const auto& m : {*protocol::peer_info_message(peer_packet()), *protocol::your_address_message(v4_address("127.0.0.1", 7000)),
                        *protocol::my_adapter_message(AdapterType::WiFi, false), protocol::udp_port_message(udp_port)}) {
    auto b = encode(m);
    all.insert(all.end(), b.begin(), b.end());
  }
  const Bytes sync_bytes = encode(sync);
  // A four-byte header and the start of its payload. Bytes 2 and 3 hold the length with the low
  // byte first, so 10, 0 announces ten bytes, of which only 'a' and 'b' are here. The other eight
  // follow later in the test.
  const Bytes partial = {3, 1, 10, 0, 'a', 'b'};
  all.insert(all.end(), sync_bytes.begin(), sync_bytes.end());
  all.insert(all.end(), partial.begin(), partial.end());
  write_raw(all);

  auto rt = make();
  auto status = drive(rt, 20);
  ASSERT_TRUE(status) << status.error().to_string();
  ASSERT_EQ(*status, HandshakeStatus::Complete);
  // Only the complete state-sync message counts as queued; the unfinished one is still loose
  // bytes.
  EXPECT_EQ(rt.queued(), 1u);
  auto done = std::move(rt).finalize_connected_socket();
  ASSERT_TRUE(done) << done.error().to_string();
  // The read-ahead has to give back the queued message in its encoded form, followed by the loose
  // bytes. Losing or reordering either part would break the framing for the next reader.
  Bytes expected = sync_bytes;
  expected.insert(expected.end(), partial.begin(), partial.end());
  EXPECT_EQ(done->read_ahead, expected);
  EXPECT_EQ(done->remote_name, "tablet-host");

  // The coordinator's stream runtime reads the read-ahead before the socket: the state-sync
  // message first, then the second one once the tablet sends its remaining bytes.
  auto pending = into_pending_session(std::move(*done), Role::Server);
  auto running = std::move(pending.pending_connected_session).start_session_runtimes(std::nullopt, std::nullopt);
  std::vector<NetworkMessage> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool rest_sent = false;
  // The deadline bounds the loop, so a message that never arrives fails the size check below
  // instead of hanging.
  while (got.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    auto batch = running.stream_receiver().recv_timeout(std::chrono::milliseconds(100));
    if (batch) {
      for (auto& m : *batch) got.push_back(std::move(m));
    }
    // The remaining bytes are held back until the first message has arrived. This proves that the
    // message came from the read-ahead alone, without any new data on the socket.
    if (got.size() == 1 && !rest_sent) {
      write_raw(Bytes{'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'});
      rest_sent = true;
    }
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], sync);
  EXPECT_EQ(got[1].header.channel, Channel::StateSync);
  // Two payload bytes from the read-ahead and eight from the socket make the announced ten.
  EXPECT_EQ(got[1].message_payload_len(), 10u);
  std::move(running).stop_and_wait();
  ::close(udp);
}

TEST_F(ScriptedPeer, SendsEachPacketOnceInOrder) {
  auto rt = make();
  ASSERT_TRUE(rt.check_state());
  auto first = drain();
  // The header takes four bytes, so this check must come before any byte of it is indexed.
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(first[1], 1);  // PeerInfo
  ASSERT_TRUE(rt.check_state());
  EXPECT_TRUE(drain().empty());  // nothing more while the peer's PeerInfo is awaited
  send(protocol::peer_info_message(peer_packet()));
  tick_until(rt, State::AwaitingYourAddress);
  auto address = drain();
  ASSERT_GE(address.size(), 4u);
  EXPECT_EQ(address[1], 5);
  // Skips the four header bytes and takes the rest as JSON, which holds only while the drained
  // bytes are exactly one message.
  std::string json(address.begin() + 4, address.end());
  // The runtime tells the peer the address at which it sees the peer, which is the remote address
  // given in make().
  EXPECT_EQ(json, R"({"address":"127.0.0.1:7001"})");
  send(protocol::your_address_message(v4_address("10.9.9.9", 7000)));  // no local interface holds it
  tick_until(rt, State::AwaitingAdapterInfo);
  auto adapter = drain();
  // An address that no local adapter holds leaves the adapter Unknown and marks the link as
  // possibly remote. The handshake still goes on.
  EXPECT_EQ(std::string(adapter.begin() + 4, adapter.end()), R"({"adapter_type":"Unknown","possibly_remote":true})");
  EXPECT_EQ(rt.adapter_type(), AdapterType::Unknown);
}

TEST_F(ScriptedPeer, RefusalsEndTheHandshake) {
  // Each script runs before the runtime is made, so all its messages are already waiting at the
  // first tick. The text is compared only as a prefix, because an error may add detail after it.
  struct Case {
    const char* name;
    std::function<void(ScriptedPeer&)> script;
    sorvik_runtime::store::connectivity::AllowedDataLinkType allowed;
    HandshakeError::Kind kind;
    State state_after;
    std::string text;
  };
  using ADL = sorvik_runtime::store::connectivity::AllowedDataLinkType;
  const Case cases[] = {
      {"older peer", [](ScriptedPeer& p) { p.send(protocol::peer_info_message(p.peer_packet(1020))); }, ADL::Any,
       HandshakeError::Kind::IncompatibleVersion, State::Cancelled, "Other peer has incompatible protocol version"},
      {"foreign application",
       [](ScriptedPeer& p) {
         // Everything but the identifier is acceptable, so the refusal can only come from that
         // field.
         auto pk = p.peer_packet();
         pk.app_info.identifier = "com.tessa-hq.Tessaron";
         p.send(protocol::peer_info_message(pk));
       },
       ADL::Any, HandshakeError::Kind::IncompatibleApplication, State::Cancelled, "Other peer has incompatible identity"},
      {"out of order",
       [](ScriptedPeer& p) {
         // The adapter message arrives where the address is due. The runtime fails on it and stays
         // in AwaitingYourAddress, so the correct message behind it comes too late to help.
         p.send(protocol::peer_info_message(p.peer_packet()));
         p.send(protocol::my_adapter_message(AdapterType::WiFi, false));
         p.send(protocol::your_address_message(v4_address("127.0.0.1", 7000)));
       },
       ADL::Any, HandshakeError::Kind::ProtocolError, State::AwaitingYourAddress, "Error with handshake protocol/IO"},
      {"filtered adapter",
       [](ScriptedPeer& p) {
         // The exchange itself is valid here. The state moves on to ReceivedAdapterInfo, and only
         // then is the peer's P2PWiFi held against the WifiOnly setting.
         p.send(protocol::peer_info_message(p.peer_packet()));
         p.send(protocol::your_address_message(v4_address("127.0.0.1", 7000)));
         p.send(protocol::my_adapter_message(AdapterType::P2PWiFi, false));
       },
       ADL::WifiOnly, HandshakeError::Kind::AdapterFiltered, State::ReceivedAdapterInfo,
       "Handshake failed due to WifiOnly not allowing P2PWiFi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    ::close(peer_);
    ours_ = fds[0];
    peer_ = fds[1];
    // Set again for every row, since all rows share side_ and a filter would otherwise carry over
    // to the next.
    side_.state->connectivity.set_allowed_data_link_type(c.allowed);
    c.script(*this);
    auto rt = make();
    auto status = drive(rt, 20);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, c.kind);
    EXPECT_TRUE(status.error().to_string().starts_with(c.text)) << status.error().to_string();
    EXPECT_EQ(rt.state(), c.state_after);
    if (c.kind == HandshakeError::Kind::ProtocolError) {
      // The first name is the message that was expected, the second the one that came.
      EXPECT_EQ(status.error().protocol->debug(), "UnexpectedMessage(YourAddress, MyAdapter)");
    }
    if (c.kind == HandshakeError::Kind::IncompatibleVersion) {
      // The details of a refused peer must not be available from the runtime afterwards.
      EXPECT_FALSE(rt.peer_info());
    }
    if (c.kind == HandshakeError::Kind::AdapterFiltered) {
      // The filter acts before an interface is agreed, so none may be recorded.
      EXPECT_FALSE(rt.agreed_interface());
    }
  }
}

TEST_F(ScriptedPeer, TimeoutIsMoreThanThirtySecondsAndTheSecondPeriodStartsAfterTheAdapterExchange) {
  {
    // The inner scope ends this runtime before a new socket pair is set up for the next one.
    auto rt = make();
    clock_.advance(std::chrono::seconds(30));
    ASSERT_TRUE(rt.check_state());  // exactly 30 s is not yet a timeout
    drain();
    // One nanosecond past thirty seconds is enough, so the limit is a strict "more than". The
    // hand-moved clock makes this edge exact.
    clock_.advance(std::chrono::nanoseconds(1));
    auto late = rt.check_state();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, HandshakeError::Kind::Timeout);
    EXPECT_EQ(late.error().to_string(), "Handshaking timed out");
  }
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  ::close(peer_);
  ours_ = fds[0];
  peer_ = fds[1];
  auto rt = make();
  send(protocol::peer_info_message(peer_packet()));
  send(protocol::your_address_message(v4_address("127.0.0.1", 7000)));
  send(protocol::my_adapter_message(AdapterType::WiFi, false));
  tick_until(rt, State::ReceivedAdapterInfo);
  clock_.advance(std::chrono::seconds(29));
  tick_until(rt, State::AwaitingUdpPort);  // leaving ReceivedAdapterInfo starts a new period
  // Now 58 seconds have passed since the start, 29 in each period. A single period over the whole
  // handshake would have timed out at this tick.
  clock_.advance(std::chrono::seconds(29));
  EXPECT_TRUE(rt.check_state());
}

TEST_F(ScriptedPeer, FourEmptyReadsInARowMeanThePeerIsGone) {
  auto rt = make();
  ::shutdown(peer_, SHUT_WR);
  sorvik_utils::log::ScopedCapture capture;
  // Shutting down only the peer's write side makes every read come back empty while the runtime
  // can still send its own packet. Three such ticks are tolerated, and the fourth is the error.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rt.check_state()) << i;
  auto gone = rt.check_state();
  ASSERT_FALSE(gone);
  ASSERT_EQ(gone.error().kind, HandshakeError::Kind::ProtocolError);
  ASSERT_TRUE(gone.error().protocol->io);
  EXPECT_EQ(gone.error().protocol->io->kind, io::ErrorKind::UnexpectedEof);
  std::size_t no_data = 0;
  // Adds one for each matching line. The tick that fails logs its empty read as well, which gives
  // four and not three.
  for (const auto& r : capture.records()) no_data += r.message.ends_with("] No data...");
  EXPECT_EQ(no_data, 4u);
}

TEST_F(ScriptedPeer, AWaitingHandshakeWritesItsTickLinesAtInfoOncePerState) {
  auto rt = make();
  // Starts after the runtime is made, so lines from its construction are not counted. The
  // fixture's clock stands still, so a hundred ticks cannot run into the timeout.
  sorvik_utils::log::ScopedCapture capture;
  // The peer stays silent: a hundred ticks in AwaitingPeerInfo, ten seconds of waiting.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(rt.check_state()) << i;
  ASSERT_EQ(rt.state(), State::AwaitingPeerInfo);
  auto info_lines = [&] {
    std::size_t n = 0;
    for (const auto& r : capture.records()) n += r.level <= sorvik_utils::log::Level::Info;
    return n;
  };
  const std::size_t waiting = info_lines();
  // The bound covers all lines at Info or above, not just the tick lines, so it leaves room for a
  // few others. One line per tick would give a hundred.
  EXPECT_LE(waiting, 12u) << "only the first tick in each state";
  std::size_t repeats = 0;
  for (const auto& r : capture.records()) repeats += r.level == sorvik_utils::log::Level::Debug && r.message.find("----- check messages for state: AwaitingPeerInfo") != std::string::npos;
  // Of the 100 ticks at most two may lack a Debug line: repeats are lowered in level, not dropped.
  EXPECT_GE(repeats, 98u) << "the repeats are still there at Debug";

  // The peer speaks: the next state's first ticks are at Info again, its repeats not.
  send(protocol::peer_info_message(peer_packet()));
  tick_until(rt, State::AwaitingYourAddress);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(rt.check_state()) << i;
  ASSERT_EQ(rt.state(), State::AwaitingYourAddress);
  std::size_t at_info = 0;
  for (const auto& r : capture.records()) {
    at_info += r.level == sorvik_utils::log::Level::Info && r.message.find("----- check messages for state: AwaitingYourAddress") != std::string::npos;
  }
  // Without the lower bound, a runtime that logged nothing at Info in the new state would pass.
  EXPECT_GE(at_info, 1u);
  EXPECT_LE(at_info, 2u) << "the tick that entered the state and the first one that began in it";
}

TEST_F(ScriptedPeer, FinalizingAnUnfinishedRuntimeIsIncomplete) {
  auto rt = make();
  ASSERT_TRUE(rt.check_state());
  // A single tick has only sent our own packet. Finalizing must then give an error, not a
  // half-made socket.
  auto done = std::move(rt).finalize_connected_socket();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, HandshakeError::Kind::Incomplete);
}

// Connects from `from` (a loopback address) to 127.0.0.1:port, retrying while nobody listens yet.
int connect_from(const char* from, std::uint16_t port) {
  // 200 attempts with 20 ms between them wait about four seconds for a listener to appear. Each
  // attempt uses a new socket, because one whose connect failed cannot be relied on for another.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 fixes only the source address and leaves the port to the kernel. The source address
    // is what the server tells callers apart by.
    auto local = v4_address(from, 0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&local.storage), local.len);
    auto to = v4_address("127.0.0.1", port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.len) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

TEST_F(ScriptedPeer, WiredServerTakesOnlyThePeersConnectionAndHonoursTheExitFlag) {
  services_.adapters = loopback_as(AdapterType::Ethernet);
  // This test sleeps and dials on real threads, so the runtime needs the real clock.
  services_.now = [] { return std::chrono::steady_clock::now(); };
  services_.wired_port = free_tcp_port();
  // The script stops after the adapter message: on a wired link the server next waits for a TCP
  // connection, not for a UDP port.
  auto script = [&] {
    send(protocol::peer_info_message(peer_packet()));
    send(protocol::your_address_message(v4_address("127.0.0.1", 7000)));
    send(protocol::my_adapter_message(AdapterType::Ethernet, false));
  };

  // Nobody connects: the wait ends when the owner asks it to, not never.
  auto exit = std::make_shared<std::atomic<bool>>(false);
  services_.exit_requested = [exit] { return exit->load(); };
  script();
  {
    auto rt = make();
    std::thread flag([exit] {
      // The pause gives the runtime time to reach its wait for a connection before the flag is
      // set.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      exit->store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    auto status = drive(rt, 50);
    flag.join();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, HandshakeError::Kind::Cancelled);
    EXPECT_EQ(rt.state(), State::AwaitingTCPConnection);
    // Far below the thirty-second limit, so it was the flag that ended the wait and not the
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }

  // A stranger's connection is closed; the peer's own is taken.
  exit->store(false);
  reset_pair();
  script();
  auto rt = make();
  // Shows how far the stranger got: -2 means the thread never stored a result, -3 that it could
  // not connect, and 0 that its read met the end of the stream.
  std::atomic<int> stranger_read{-2};
  std::thread dialer([&] {
    const int stranger = connect_from("127.0.0.2", services_.wired_port);
    char byte;
    // This read blocks until the server closes the connection, so the real peer dials only after
    // the stranger has been turned away.
    stranger_read = stranger < 0 ? -3 : static_cast<int>(::read(stranger, &byte, 1));
    if (stranger >= 0) ::close(stranger);
    const int peer = connect_from("127.0.0.1", services_.wired_port);
    // Holds the peer's connection open while the server completes the handshake on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (peer >= 0) ::close(peer);
  });
  auto status = drive(rt, 50);
  // The thread is joined before any ASSERT can return, because destroying a thread that is still
  // joinable ends the program.
  dialer.join();
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_EQ(*status, HandshakeStatus::Complete);
  EXPECT_EQ(stranger_read.load(), 0);  // closed by the server
  auto done = std::move(rt).finalize_connected_socket();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->agreed_interface, ResolvedAdapterType::Ethernet);
  EXPECT_TRUE(std::holds_alternative<session::SessionSocket::Stream>(done->session_socket.value));
}

TEST_F(ScriptedPeer, UsbClientListenerWaitEndsOnTheExitFlagAndKeepsTheListener) {
  auto exit = std::make_shared<std::atomic<bool>>(false);
  services_.exit_requested = [exit] { return exit->load(); };
  services_.now = [] { return std::chrono::steady_clock::now(); };
  send(protocol::peer_info_message(peer_packet()));
  // Built by hand because make() configures a network server, while this test needs the client
  // side of a USB link, which has no network addresses.
  HandshakeRuntime rt(HandshakeConfig{"mac", std::nullopt, HandshakeType{HandshakeType::UsbClient{}}, Role::Client,
                                      AdapterType::USB, ConnectivitySource::ClientUSB},
                      side_.app, std::string(kUsbProtocol), descriptor_stream(ours_, true), side_.state, side_.keys, services_);
  // The peer's identity is all that a USB client needs to reach Paired; no address or adapter
  // messages are sent here.
  for (int i = 0; i < 10 && rt.state() != State::Paired; ++i) ASSERT_TRUE(rt.check_state());
  ASSERT_EQ(rt.state(), State::Paired);
  std::thread flag([exit] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    exit->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  auto status = rt.check_state();  // announces the listener's port, then waits for the host
  flag.join();
  ASSERT_TRUE(status) << status.error().to_string();
  // Here the flag gives Waiting and no error, unlike the wired server's wait, which ends as
  // Cancelled.
  EXPECT_EQ(*status, HandshakeStatus::Waiting);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(rt.state(), State::AwaitingUdpPort);
  // The pending socket still holds the USB client's listener, so the interrupted wait has not
  // thrown it away.
  EXPECT_TRUE(rt.session_state().debug().starts_with("PendingSocket(UsbClient(")) << rt.session_state().debug();
  // What the host was told: our identity, then the listener's port.
  auto sent = drain();
  std::vector<std::uint8_t> types;
  // Walks the messages by their headers: byte 1 is the type, and bytes 2 and 3 are the length with
  // the low byte first. A length of 10, for example, moves the position on by 14, and an
  // incomplete header at the end stops the loop.
  for (std::size_t at = 0; at + 4 <= sent.size(); at += 4 + (sent[at + 2] | (sent[at + 3] << 8))) types.push_back(sent[at + 1]);
  EXPECT_EQ(types, (std::vector<std::uint8_t>{1, 7, 4}));
}

TEST(InterfaceAgreement, PairsOfAdapterKinds) {
  using A = AdapterType;
  using R = ResolvedAdapterType;
  struct Case {
    A ours, theirs;
    R agreed;
    bool warns;
  };
  // The rows that warn are those that fall back to WiFi for want of a better match. Equal kinds
  // are not always enough: USB with USB agrees quietly, but P2PWiFi with P2PWiFi falls back.
  // Ethernet on one side with WiFi or Unknown on the other gives the combined kind, and
  // Thunderbolt with Ethernet settles on Ethernet.
  const Case cases[] = {
      {A::WiFi, A::WiFi, R::WiFi, false},
      {A::Unknown, A::Ethernet, R::EthernetAndWiFi, false},
      {A::WiFi, A::Ethernet, R::EthernetAndWiFi, false},
      {A::Ethernet, A::Unknown, R::EthernetAndWiFi, false},
      {A::Ethernet, A::WiFi, R::EthernetAndWiFi, false},
      {A::Ethernet, A::Ethernet, R::Ethernet, false},
      {A::Ethernet, A::Thunderbolt, R::Ethernet, false},
      {A::Thunderbolt, A::Ethernet, R::Ethernet, false},
      {A::Thunderbolt, A::Thunderbolt, R::Thunderbolt, false},
      {A::USB, A::USB, R::USB, false},
      {A::Unknown, A::WiFi, R::WiFi, true},
      {A::Unknown, A::Unknown, R::WiFi, true},
      {A::USB, A::Ethernet, R::WiFi, true},
      {A::P2PWiFi, A::P2PWiFi, R::WiFi, true},
      {A::P2PUSB, A::Ethernet, R::WiFi, true},
  };
  for (const auto& c : cases) {
    // A new capture for each row keeps the counts below to a single call.
    sorvik_utils::log::ScopedCapture capture;
    EXPECT_EQ(HandshakeRuntime::resolve_interface_types(c.ours, c.theirs), c.agreed)
        << static_cast<int>(c.ours) << "|" << static_cast<int>(c.theirs);
    std::size_t warnings = 0, agreed = 0;
    for (const auto& r : capture.records()) {
      warnings += r.message.starts_with("/conn mismatched interface types");
      agreed += r.message.starts_with("/pa conn agreed interface type");
    }
    EXPECT_EQ(warnings, c.warns ? 1u : 0u);
    // The agreed type is logged exactly once, whether or not a warning came with it.
    EXPECT_EQ(agreed, 1u);
  }
}

TEST(InterfaceAgreement, LocalAddressesMapToTheirAdapter) {
  HandshakeServices::Adapters two = [] {
    tessa_sysinfo::network::NetworkAdapter eth{"eth0", AdapterType::Ethernet, {}, 0, 0};
    eth.ips = {tessa_sysinfo::network::IpAddr::v4_from(10, 0, 0, 2)};
    tessa_sysinfo::network::NetworkAdapter wifi{"wlan0", AdapterType::WiFi, {}, 0, 0};
    wifi.ips = {tessa_sysinfo::network::IpAddr::v4_from(10, 0, 0, 2), *tessa_sysinfo::network::IpAddr::parse("::a00:3")};
    return std::expected<std::vector<tessa_sysinfo::network::NetworkAdapter>, tessa_sysinfo::network::NetworkError>(
        std::vector{eth, wifi});
  };
  EXPECT_EQ(*adapter_type_for_address(v4_address("10.0.0.2", 9), two), AdapterType::Ethernet);  // first wins
  // The lookup itself succeeds and holds an empty optional: an address that no adapter has is an
  // answer, not an error.
  EXPECT_EQ(*adapter_type_for_address(v4_address("10.0.0.3", 9), two), std::nullopt);          // the v6 entry does not match
}

}  // namespace
}  // namespace sorvik_net::handshake
