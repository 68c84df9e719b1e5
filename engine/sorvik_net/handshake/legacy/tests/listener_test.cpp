// The legacy listener on loopback: its advertisement, one event per answered client, clients that
// misbehave, a port already taken, and its stop.
#include "sorvik_net/handshake/legacy/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "sorvik_utils/log.h"
#include "tests/support/process_threads.h"
#include "sorvik_net/handshake/legacy/tests/app_info.h"
#include "tessa_dnssd/tests/avahi_daemon.h"

namespace sorvik_net::handshake::legacy {
namespace {

using namespace std::chrono_literals;
namespace reg = tessa_dnssd::register_;

using test::app;

// Records what would have been advertised and whether it was withdrawn.
struct FakeDaemon {
  // advertise's function runs on the listener's thread while the test reads from its own, so both
  // lists are touched under this lock.
  std::mutex mutex;
  std::vector<reg::DNSServiceBuilder> registered;
  // Each flag is shared with the registration made from it, so a test can still read it once that
  // registration is gone.
  std::vector<std::shared_ptr<std::atomic<bool>>> withdrawn;

  Advertise advertise() {
    // Captures `this`, so the daemon must outlive the listener; the tests declare it first for
    // that reason.
    return [this](reg::DNSServiceBuilder builder) -> std::expected<reg::RegisteredDnsService, std::string> {
      std::lock_guard lock(mutex);
      registered.push_back(builder);
      withdrawn.push_back(std::make_shared<std::atomic<bool>>(false));
      return reg::RegisteredDnsService(withdrawn.back());
    };
  }
  std::optional<std::uint16_t> port() {
    std::lock_guard lock(mutex);
    if (registered.empty()) return std::nullopt;
    return registered.back().port();
  }
};

// Polls for up to 100 times 20 ms, about 2 s. A returned port also proves that the socket is bound
// and listening, since create advertises last.
std::uint16_t wait_for_port(FakeDaemon& daemon) {
  for (int i = 0; i < 100; ++i) {
    if (auto port = daemon.port()) return *port;
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "the listener never advertised";
  return 0;
}

// Gives -1 when the connection is refused, which the stop tests use to show that the port is
// closed.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  // Bounds each later recv to 3 s, so a listener that stays silent fails a test instead of hanging
  // it.
  timeval tv{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// A v2 client: reads the server's record, answers with its own of `version` and `hostname`.
std::optional<LegacyPeerInfoPacket> v2_client(std::uint16_t port, std::uint16_t version, std::string hostname) {
  const int fd = connect_to(port);
  if (fd < 0) return std::nullopt;
  std::uint8_t header[4];
  // MSG_WAITALL asks for the full count, so a smaller result means an early close or the receive
  // time-out; the comma closes the socket before returning nothing.
  if (::recv(fd, header, 4, MSG_WAITALL) != 4) return ::close(fd), std::nullopt;
  // The payload length sits in header bytes 2 and 3, low byte first.
  std::vector<std::uint8_t> payload(header[2] | (header[3] << 8));
  if (::recv(fd, payload.data(), payload.size(), MSG_WAITALL) != static_cast<ssize_t>(payload.size())) {
    return ::close(fd), std::nullopt;
  }
  LegacyPeerInfoPacket mine;
  mine.protocol_version = version;
  mine.app_info = {"com.tessaron.TessaronIPad", "1.9", "190"};
  mine.hostname = std::move(hostname);
  mine.os_info = {"iOS", "15.0"};
  mine.peer_id = PeerId::new_v4();
  const auto reply = v2_frame(mine);
  ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  // serve closes an answered client only after queueing its event. A recv that returns because of
  // that close therefore tells the caller that the event is already in the channel.
  char byte;
  (void)::recv(fd, &byte, 1, 0);  // until the listener closes
  ::close(fd);
  // Hands back the listener's record, not the client's own; value() throws if it does not decode.
  return LegacyPeerInfoPacket::decode(payload).value();
}

ListenerOptions test_options(FakeDaemon& daemon) {
  ListenerOptions options;
  // Port 0 lets the system choose a free one, so tests do not compete for the fixed port; the real
  // number comes back through the advertisement.
  options.port = 0;
  // A tenth of the default 3000 ms, which keeps the tests with stalling clients short.
  options.client_timeout = 300ms;
  options.advertise = daemon.advertise();
  return options;
}

TEST(LegacyListener, AdvertisesTheLegacyServiceWithItsTxtEntries) {
  for (const auto& [bundle, type] : {std::pair{"com.tessa-hq.TessaronDrennor", "_Tessaron._tcp"},
                                     std::pair{"com.tessaron.projectquell", "_ProjectQuell._tcp"}}) {
    FakeDaemon daemon;
    auto listener = start_dummy_v2_server(app(bundle), test_options(daemon));
    // Waiting here guarantees that the first registration exists before at(0) reads it.
    const std::uint16_t port = wait_for_port(daemon);
    std::lock_guard lock(daemon.mutex);
    const auto& builder = daemon.registered.at(0);
    EXPECT_EQ(builder.service_type(), type);
    EXPECT_NE(port, 0);
    ASSERT_TRUE(builder.txt_record().has_value());
    // The whole map is compared, so an extra TXT entry would fail as well as a missing one.
    EXPECT_EQ(*builder.txt_record(), (reg::TxtMap{{"TessaLegacyCompat", "1"}, {"TessaProtocolVersion", "1009"}}));
  }
}

TEST(LegacyListener, OneEventPerAnsweredClient) {
  FakeDaemon daemon;
  auto listener = start_dummy_v2_server(app(), test_options(daemon));
  const std::uint16_t port = wait_for_port(daemon);
  // The lowest and highest versions the v2 exchange covers.
  for (const auto& [version, host] : {std::pair{1006, "first"}, std::pair{1009, "second"}}) {
    const auto ours = v2_client(port, static_cast<std::uint16_t>(version), host);
    ASSERT_TRUE(ours.has_value());
    // The record carries our real version, 1021, although the service is advertised as 1009.
    EXPECT_EQ(ours->protocol_version, 1021);
    EXPECT_EQ(ours->app_info.identifier, "com.tessa-hq.TessaronDrennor");
    auto event = listener.events().recv_timeout(3s);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->peer_info.hostname, host);
    EXPECT_EQ(event->peer_info.protocol_version, version);
    EXPECT_EQ(event->peer_info.app_info.identifier, "com.tessaron.TessaronIPad");
    EXPECT_EQ(event->protocol_incompatible, PeerIsOlder{static_cast<std::uint16_t>(version)});
  }
  // Both clients have been closed by now, so a second event for either would already be queued.
  EXPECT_FALSE(listener.events().try_recv().has_value()) << "exactly one event per client";
}

TEST(LegacyListener, ASilentClientDoesNotBlockTheNext) {
  sorvik_utils::log::ScopedCapture capture;
  FakeDaemon daemon;
  auto listener = start_dummy_v2_server(app(), test_options(daemon));
  const std::uint16_t port = wait_for_port(daemon);
  // Connected first and never answering, it takes the listener's single thread until its 300 ms
  // run out.
  const int silent = connect_to(port);
  ASSERT_GE(silent, 0);
  // Waits in the kernel's queue meanwhile; the 3 s receive time-out leaves ample room for the
  // silent client's 300 ms.
  const auto next = v2_client(port, 1008, "patient");
  ASSERT_TRUE(next.has_value());
  auto event = listener.events().recv_timeout(3s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->peer_info.hostname, "patient");
  // The silent client got our record and then its connection closed.
  std::vector<std::uint8_t> seen(4096);
  std::size_t total = 0;
  for (ssize_t n; (n = ::recv(silent, seen.data() + total, seen.size() - total, 0)) > 0;) total += n;
  // More than the 4 header bytes arrived, so the silent client was sent payload too before being
  // dropped.
  EXPECT_GT(total, 4u);
  ::close(silent);
  bool logged = false;
  for (const auto& record : capture.records()) logged |= record.message.starts_with("Error doing legacy handshake: ");
  EXPECT_TRUE(logged);
}

TEST(LegacyListener, AClientDribblingItsRecordIsDroppedAtItsDeadline) {
  sorvik_utils::log::ScopedCapture capture;
  FakeDaemon daemon;
  auto listener = start_dummy_v2_server(app(), test_options(daemon));  // 300 ms a client
  const std::uint16_t port = wait_for_port(daemon);
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  // Read after connect returned, so the listener may have started its own 300 ms slightly earlier.
  const auto arrived = std::chrono::steady_clock::now();
  std::uint8_t header[4];
  ASSERT_EQ(::recv(fd, header, 4, MSG_WAITALL), 4);
  std::vector<std::uint8_t> ours(header[2] | (header[3] << 8));
  ASSERT_EQ(::recv(fd, ours.data(), ours.size(), MSG_WAITALL), static_cast<ssize_t>(ours.size()));
  LegacyPeerInfoPacket mine;
  mine.protocol_version = 1008;
  mine.hostname = "slow";
  const auto reply = v2_frame(mine);
  // A byte every 40 ms: each read succeeds, only the whole exchange is too slow.
  std::size_t sent = 0;
  // At 40 ms a byte the 300 ms are gone after about eight bytes, far short of a whole record. Our
  // record has been read in full, so the socket turning readable can only mean that the listener
  // closed it.
  for (; sent < reply.size(); ++sent) {
    if (::send(fd, &reply[sent], 1, MSG_NOSIGNAL) != 1) break;
    pollfd closed{fd, POLLIN, 0};
    if (::poll(&closed, 1, 40) == 1) break;
  }
  const auto dropped_after = std::chrono::steady_clock::now() - arrived;
  ::close(fd);
  EXPECT_LT(sent, reply.size()) << "the record was taken whole";
  // Below 300 ms because the two clocks start apart; a drop well before this would mean that a
  // limit other than the exchange's deadline had cut in.
  EXPECT_GE(dropped_after, 250ms);
  EXPECT_LT(dropped_after, 1500ms);
  EXPECT_FALSE(listener.events().recv_timeout(100ms).has_value());
  // The exact text matters: it is wait_until_ready's time-out, which tells a passed deadline from
  // a lost connection.
  EXPECT_EQ(capture.count("Error doing legacy handshake: the exchange ran past its deadline"), 1u);
  ASSERT_TRUE(v2_client(port, 1007, "next").has_value()) << "the listener goes on";
}

TEST(LegacyListener, AClientThatLeavesAfterOurRecordIsLoggedAndTheListenerGoesOn) {
  sorvik_utils::log::ScopedCapture capture;
  FakeDaemon daemon;
  auto listener = start_dummy_v2_server(app(), test_options(daemon));
  const std::uint16_t port = wait_for_port(daemon);
  {
    const int fd = connect_to(port);
    std::uint8_t header[4];
    // Only the header is read. Closing with the payload unread can reach the listener as a reset
    // instead of a plain end of stream, so the log check below compares just the start of the
    // message.
    ASSERT_EQ(::recv(fd, header, 4, MSG_WAITALL), 4);
    ::close(fd);
  }
  // Clients are served in turn, so an answer to this one means that the failed exchange has
  // already been logged.
  ASSERT_TRUE(v2_client(port, 1007, "after").has_value());
  auto event = listener.events().recv_timeout(3s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->peer_info.hostname, "after");
  std::size_t failures = 0;
  for (const auto& record : capture.records()) failures += record.message.starts_with("Error doing legacy handshake: ");
  EXPECT_EQ(failures, 1u);
}

TEST(LegacyListener, APortInUseNeverStartsIt) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The port stays 0, so the system picks one and getsockname below tells which.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The holder is listening and has not set SO_REUSEADDR, so the listener's own use of that option
  // does not let it bind the same port.
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &len);

  sorvik_utils::log::ScopedCapture capture;
  FakeDaemon daemon;
  ListenerOptions options = test_options(daemon);
  options.port = ntohs(address.sin_port);
  auto listener = start_dummy_v2_server(app(), options);
  // Should end long before the 5 s: when create fails the thread returns, and dropping its sender
  // disconnects the channel.
  auto event = listener.events().recv_timeout(5s);
  ASSERT_FALSE(event.has_value());
  EXPECT_EQ(event.error(), sorvik_utils::channel::RecvTimeoutError::Disconnected);
  // create fails at bind, before it reaches the advertisement.
  EXPECT_FALSE(daemon.port().has_value()) << "nothing is advertised";
  bool logged = false;
  for (const auto& record : capture.records()) {
    logged |= record.message.starts_with(
        "Failed to start legacy dummy listener, server will be unaware of old clients: Address already in use");
  }
  EXPECT_TRUE(logged);
  ::close(holder);
}

TEST(LegacyListener, StopWithdrawsTheServiceAndClosesThePort) {
  FakeDaemon daemon;
  auto listener = start_dummy_v2_server(app(), test_options(daemon));
  const std::uint16_t port = wait_for_port(daemon);
  // Returns only after joining the thread, whose DummyListener is destroyed on the way out, so the
  // checks below need no waiting.
  listener.stop();
  {
    std::lock_guard lock(daemon.mutex);
    EXPECT_TRUE(daemon.withdrawn.at(0)->load());
  }
  EXPECT_EQ(connect_to(port), -1);
}

// Between clients the thread sleeps in its wait: no wake-ups to look at a stop flag, and still a
// client is served and a stop ends it.
TEST(LegacyListener, BetweenClientsTheThreadSleepsUntilOneArrivesOrTheStop) {
  FakeDaemon daemon;
  auto listener = start_dummy_v2_server(app(), test_options(daemon));
  const std::uint16_t port = wait_for_port(daemon);
  // The baseline is read after the advertisement, when the thread has nothing left to do but enter
  // its wait.
  const auto before = test_support::threadSwitches("SorvikV2DummyListener");
  ASSERT_TRUE(before.has_value());
  std::this_thread::sleep_for(1s);
  // Looking at the flag each 100 ms would add about ten switches in this second. One is allowed
  // because the thread may still have been on its way into poll at the baseline.
  EXPECT_LE(*test_support::threadSwitches("SorvikV2DummyListener") - *before, 1) << "woken in its wait";
  ASSERT_TRUE(v2_client(port, 1007, "after the sleep").has_value());
  EXPECT_TRUE(listener.events().recv_timeout(3s).has_value());
  listener.stop();
  // The thread is gone before the handle is destroyed; the destructor's second stop then finds
  // nothing to join.
  EXPECT_EQ(test_support::threadCountOnceSettled(0, "SorvikV2DummyListener"), 0u);
  EXPECT_EQ(connect_to(port), -1);
}

TEST(LegacyListener, UntakenEventsHoldTheListenerAtTheSixthClient) {
  FakeDaemon daemon;
  auto listener = start_dummy_v2_server(app(), test_options(daemon));
  const std::uint16_t port = wait_for_port(daemon);
  // Five events fill the channel (kEventCapacity). v2_client returns once its connection closes,
  // so each event is queued before the next client connects.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(v2_client(port, 1007, fmt::format("c{}", i)).has_value());
  // Needs its own thread: the sixth event finds no room, so its connection stays open and
  // v2_client would block here.
  std::thread sixth([port] { (void)v2_client(port, 1007, "c5"); });
  // While the sixth event waits, a seventh client is accepted by nobody: it hears nothing.
  std::this_thread::sleep_for(200ms);
  // The pause above lets the sixth client get in first. This connect succeeds without an accept
  // because the kernel completes it from the listen backlog.
  const int seventh = connect_to(port);
  ASSERT_GE(seventh, 0);
  pollfd p{seventh, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 300), 0);
  // Taking one event frees a slot: the sixth is queued and closed, then the seventh is accepted
  // and its socket turns readable with our record.
  ASSERT_TRUE(listener.events().recv_timeout(1s).has_value());
  EXPECT_EQ(::poll(&p, 1, 3000), 1) << "one event taken, the listener goes on";
  ::close(seventh);
  sixth.join();
}

TEST(LegacyListenerDaemon, AvahiBrowseSeesTheService) {
  TESSA_REQUIRE_LOOPBACK_DAEMON();
  // `advertise` keeps its default, so this registration goes to the system's daemon and not to a
  // FakeDaemon.
  ListenerOptions options;
  options.port = 0;
  auto listener = start_dummy_v2_server(app(), options);
  std::vector<tessa_dnssd::testing::BrowsedInstance> found;
  // Publication takes time, so the browse is repeated up to 50 times with 100 ms between tries,
  // about 5 s plus the browsing itself.
  for (int i = 0; i < 50 && found.empty(); ++i) {
    found = tessa_dnssd::testing::avahi_browse_resolved("_Tessaron._tcp");
    if (found.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(found.empty());
  const auto& instance = found.front();
  // The port was requested as 0, so a nonzero one shows that the bound number was published.
  EXPECT_NE(instance.port, 0);
  EXPECT_NE(std::find(instance.txt.begin(), instance.txt.end(), "TessaProtocolVersion=1009"), instance.txt.end());
  EXPECT_NE(std::find(instance.txt.begin(), instance.txt.end(), "TessaLegacyCompat=1"), instance.txt.end());
}

}  // namespace
}  // namespace sorvik_net::handshake::legacy
