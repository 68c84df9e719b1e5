// The coordinator over USB-multiplexer peers (a socketpair per peer, the device's side played by a
// client runtime or a scripted writer): what each attempt reports, how the coordinator stops, and
// that a long run of attempts leaves no thread or descriptor behind.
#include "sorvik_net/handshake/coordinator.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>

#include "runtime_support.h"
#include "sorvik_net/protocol/message_codec.h"
#include "sorvik_net/tests/support/log_capture.h"

namespace sorvik_net::handshake::coordinator {
namespace {

using namespace std::chrono_literals;
using namespace handshake::testing;
using listener::AcceptedPeer;
using listener::HandshakeEvent;
using listener::ListenerError;

using testing::kCoordinatorTarget;

// Drives a real coordinator from the outside: a test hands it one end of a socketpair as a USB
// peer, plays or abandons the other end, and polls for events. Time is steered through a clock
// offset that the coordinator's runtimes read, so a timeout needs no real waiting. Log lines serve
// as the signal that a worker has reached a given point, and tests wait for them before acting.
// The leak test counts directory entries under `/proc/self`, leaving out names that start with a
// dot so that `.` and `..` do not count.
std::size_t entries_of(const char* dir) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
  }
  return n;
}

// The clock every runtime of a fixture reads: the real one, pushed ahead on demand.
struct SkippableClock {
  // Shared rather than held by value, so the function given to the runtimes and the fixture move
  // the same offset, and the counter outlives whichever of them goes first.
  std::shared_ptr<std::atomic<std::int64_t>> skipped_ms = std::make_shared<std::atomic<std::int64_t>>(0);
  std::function<std::chrono::steady_clock::time_point()> fn() const {
    // The pointer is copied into the closure, which therefore does not depend on this object
    // staying where it is.
    return [s = skipped_ms] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(s->load()); };
  }
  // Skips add up: two calls with 31 s put the clock 62 s ahead until the offset is stored back to
  // 0.
  void skip(std::chrono::milliseconds by) const { skipped_ms->fetch_add(by.count()); }
};

// Holds both sides of a USB handshake: the Mac's side feeds the coordinator, the device's side
// feeds `run_device`. Everything a coordinator needs is in `options_` before a test calls
// `make_coordinator`, so a change to the options has to come before that call.
class UsbCoordinator : public ::testing::Test {
 public:
  UsbCoordinator() {
    // Both sides get this one port, the device to be reached on and the Mac's side to connect to.
    // Different values would leave the second connection of the handshake with nobody to meet.
    const auto port = free_tcp_port();
    options_.waiting_pause = 1ms;
    options_.services.now = clock_.fn();
    options_.services.wired_port = port;
    // The multiplexer stand-in reaches the device's loopback listener directly, as it relays it.
    options_.services.usbmux_connect = [](std::uint64_t, std::uint16_t to_port) -> std::expected<int, std::string> {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      auto to = v4_address("127.0.0.1", to_port);
      // On a refused connection the descriptor is closed here, because the error carries only text
      // and the caller would have nothing to close.
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.len) != 0) {
        ::close(fd);
        return std::unexpected(std::string("refused"));
      }
      return fd;
    };
    device_services_.wired_port = port;
  }

  std::unique_ptr<HandshakeCoordinator> make_coordinator() {
    return std::make_unique<HandshakeCoordinator>(mac_.app, mac_.state, mac_.keys, options_);
  }

  // A USB peer whose device end is returned; the peer carries `identifier`.
  static std::pair<AcceptedPeer, int> usb_peer(listener::PeerIdentifier identifier = listener::PeerIdentifier::device_id(42)) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    AcceptedPeer peer;
    // The peer owns the first end from here on. The second goes back to the caller as a plain
    // number, and it is the caller who must see that it gets closed.
    peer.socket.value = listener::SocketType::Usb{listener::OwnedFd(fds[0])};
    peer.our_role = Role::Server;
    peer.connectivity_source = ConnectivitySource::ListenerUSB;
    peer.peer_identifier = identifier;
    return {std::move(peer), fds[1]};
  }

  // The tablet's side of a USB handshake over the device end, to its end.
  std::future<std::expected<HandshakeStatus, HandshakeError>> run_device(int device_fd) {
    // The task uses the fixture's members through `this`, so its future has to be waited for
    // before the test ends. It runs on its own thread because the two sides must take turns and
    // the test thread is busy polling for the result.
    return std::async(std::launch::async, [this, device_fd] {
      HandshakeConfig config{"mac", std::nullopt, HandshakeType{HandshakeType::UsbClient{}}, Role::Client, AdapterType::USB,
                             ConnectivitySource::ClientUSB};
      HandshakeRuntime device(config, device_.app, std::string(kUsbProtocol), descriptor_stream(device_fd, true), device_.state,
                              device_.keys, device_services_);
      return drive(device, 2000);
    });
  }

  // Polls until a Result arrives (a safety limit, not a timing check).
  static std::optional<HandshakeEvent::Result> next_result(HandshakeCoordinator& c) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      // `std::get` throws on an event that is not a Result, so a finished notice that leaked
      // through to the caller would fail the test here.
      if (auto e = c.try_event()) return std::move(std::get<HandshakeEvent::Result>(e->value));
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  // Call this after the attempt's result has been taken. `try_event` is called for its side
  // effect: it consumes the finished notices, which brings `worker_count` down, and it must have
  // nothing left to show the caller. Without these calls the count would not be seen to fall.
  static bool reap_all(HandshakeCoordinator& c) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (c.worker_count() > 0 && std::chrono::steady_clock::now() < until) {
      EXPECT_FALSE(c.try_event().has_value());
      std::this_thread::sleep_for(1ms);
    }
    return c.worker_count() == 0;
  }

  Side mac_, device_;
  SkippableClock clock_;
  CoordinatorOptions options_;
  // Kept apart from `options_.services` and given no skippable clock, so pushing the clock ahead
  // does not age the device's runtime.
  HandshakeServices device_services_;
};

// Reads what the coordinator's side wrote until its end closes.
bool peer_closed(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A wait that runs out after 5 s and a failed poll both count as not closed.
    if (::poll(&p, 1, 5000) != 1) return false;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Bytes still queued on a stream are delivered before the end of file, so the loop has to read
    // them away before a zero can show that the other end is closed.
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

// Runs each way an attempt can end through the same steps: start it, wait until its runtime
// exists, let the device act, take the one result, reap the worker. A new outcome needs only a row
// in the table.
TEST_F(UsbCoordinator, EachAttemptReportsOneResultByTheOutcomeTable) {
  struct Case {
    const char* name;
    // Plays the device end; may push the runtimes' clock.
    std::function<void(int fd, UsbCoordinator& f)> device;
    std::optional<ListenerError::Kind> error;  // none: a session
    std::string detail_start;
  };
  const std::vector<Case> cases = {
      {"completes", [](int fd, UsbCoordinator& f) { ASSERT_TRUE(f.run_device(fd).get()); }, std::nullopt, ""},
      {"older protocol",
       [](int fd, UsbCoordinator& f) {
         // 1020 is one below the version the Mac's side speaks, so the first packet already ends
         // the handshake and the device need not read or answer anything.
         auto packet = protocol::PeerInfoPacket::from_app_info(f.device_.app, 1020, f.device_.keys->our_peer_id());
         sorvik_net::protocol::Bytes out;
         sorvik_net::protocol::write_into(*protocol::peer_info_message(packet), out);
         ASSERT_EQ(::write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
       },
       ListenerError::Kind::IncompatibleProtocol, "PeerInfoPacket"},
      {"other application",
       [](int fd, UsbCoordinator& f) {
         auto app = *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.VexaDisplay", "3.0", "300");
         // The current version is sent on purpose. With another one the protocol check would
         // answer first and the application would not be compared.
         auto packet = protocol::PeerInfoPacket::from_app_info(app, protocol::kProtocolVersion, f.device_.keys->our_peer_id());
         sorvik_net::protocol::Bytes out;
         sorvik_net::protocol::write_into(*protocol::peer_info_message(packet), out);
         ASSERT_EQ(::write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
       },
       ListenerError::Kind::IncompatibleApplication, "PeerInfoPacket"},
      {"silent past the state timeout", [](int, UsbCoordinator& f) { f.clock_.skip(31s); }, ListenerError::Kind::HandshakeError,
       "Timeout"},
  };
  test::LogCapture logs(sorvik_utils::log::Level::Info);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the wait below could be satisfied by the previous case's "Beginning handshake"
    // line, and the device would act before this case's runtime is built.
    logs.clear();
    auto coordinator = make_coordinator();
    auto [peer, device_fd] = usb_peer();
    coordinator->attempt_handshake(std::move(peer));
    // The worker is counted by the time `attempt_handshake` returns, before its thread has
    // necessarily done anything.
    EXPECT_EQ(coordinator->worker_count(), 1u);
    // The runtime takes its first timeout period from the clock when it is built.
    ASSERT_TRUE(logs.wait_for(kCoordinatorTarget, "[Handshake: ListenerUSB-USB] Beginning handshake: "));
    c.device(device_fd, *this);
    auto result = next_result(*coordinator);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->peer_name, "Unknown");
    if (!c.error) {
      ASSERT_TRUE(std::holds_alternative<listener::PendingConnectedSession>(result->outcome))
          << std::get<ListenerError>(result->outcome).debug();
      auto& session = std::get<listener::PendingConnectedSession>(result->outcome);
      EXPECT_EQ(session.pending_connected_session.role(), Role::Server);
      EXPECT_FALSE(session.known_host);
      EXPECT_EQ(session.pending_connected_session.resolved_adapter_type(), ResolvedAdapterType::USB);
    } else {
      ASSERT_TRUE(std::holds_alternative<ListenerError>(result->outcome));
      const auto& e = std::get<ListenerError>(result->outcome);
      EXPECT_EQ(e.kind, *c.error) << e.debug();
      EXPECT_TRUE(e.detail.starts_with(c.detail_start)) << e.detail;
    }
    // The finished notice is consumed without reaching the caller.
    EXPECT_TRUE(reap_all(*coordinator));
    ::close(device_fd);
    // The offset goes back only after the worker has been reaped, so no running attempt sees its
    // clock jump backwards.
    clock_.skipped_ms->store(0);
  }
}

TEST_F(UsbCoordinator, AUsbPeerWithAnAddressStartsNoThread) {
  test::LogCapture logs(sorvik_utils::log::Level::Info);
  auto coordinator = make_coordinator();
  auto [peer, device_fd] = usb_peer(listener::PeerIdentifier::address(v4_address("127.0.0.1", 5000)));
  coordinator->attempt_handshake(std::move(peer));
  EXPECT_EQ(coordinator->worker_count(), 0u);
  // A single call without polling is enough: the refusal is reported from within
  // `attempt_handshake`, with no thread in between.
  auto event = coordinator->try_event();
  ASSERT_TRUE(event);
  const auto& result = std::get<HandshakeEvent::Result>(event->value);
  const auto& e = std::get<ListenerError>(result.outcome);
  EXPECT_EQ(e.kind, ListenerError::Kind::WrongPeerId);
  EXPECT_EQ(e.debug(), "WrongPeerId(Address(127.0.0.1:5000))");
  // The refused peer's descriptor must be released as well, which the device end sees as end of
  // file.
  EXPECT_TRUE(peer_closed(device_fd));
  ::close(device_fd);
  EXPECT_EQ(logs.count_starting(kCoordinatorTarget, "ERROR Handshake attempt error: WrongPeerId(Address(127.0.0.1:5000))"), 1u);
}

TEST_F(UsbCoordinator, ReportsThatFindTheChannelFullWaitInTheCoordinator) {
  auto coordinator = make_coordinator();
  std::vector<int> device_ends;
  // One more than the channel holds: with a waiting send the last call would never return.
  for (std::uint16_t i = 0; i <= HandshakeCoordinator::kEventCapacity; ++i) {
    auto [peer, device_fd] = usb_peer(listener::PeerIdentifier::address(v4_address("127.0.0.1", static_cast<std::uint16_t>(6000 + i))));
    coordinator->attempt_handshake(std::move(peer));
    device_ends.push_back(device_fd);
  }
  for (std::uint16_t i = 0; i <= HandshakeCoordinator::kEventCapacity; ++i) {
    // The ports count up from 6000, so the texts prove the order: the first event names 6000, and
    // the report that had to wait comes last, not ahead of those in the channel.
    auto event = coordinator->try_event();
    ASSERT_TRUE(event) << i;
    EXPECT_EQ(std::get<ListenerError>(std::get<HandshakeEvent::Result>(event->value).outcome).debug(),
              fmt::format("WrongPeerId(Address(127.0.0.1:{}))", 6000 + i));
  }
  EXPECT_FALSE(coordinator->try_event());
  for (int fd : device_ends) ::close(fd);
}

// Stops a coordinator whose three attempts are all waiting for a device that says nothing, and
// checks that each one is told to exit, ends as cancelled and is joined.
TEST_F(UsbCoordinator, StopCancelsEveryPollingAttemptAndJoinsIt) {
  test::LogCapture logs(sorvik_utils::log::Level::Info);
  auto coordinator = make_coordinator();
  std::vector<int> device_ends;
  for (int i = 0; i < 3; ++i) {
    auto [peer, device_fd] = usb_peer();
    coordinator->attempt_handshake(std::move(peer));
    device_ends.push_back(device_fd);
  }
  const auto until = std::chrono::steady_clock::now() + 20s;
  // One matching line would show only that some attempt has begun. Counting to three makes sure
  // each worker has its runtime before the stop, so that each ends by being cancelled.
  while (logs.count_starting(kCoordinatorTarget, "INFO [Handshake: ListenerUSB-USB] Beginning handshake: ") < 3 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  // The destructor joins the workers before it returns, so the log is complete when it is read
  // below and no further waiting is needed.
  coordinator.reset();
  const auto lines = logs.lines(kCoordinatorTarget);
  EXPECT_EQ(logs.count_starting(kCoordinatorTarget,
                                "INFO Stopping coordinator - setting thread exit flag to exit and joining worker threads: `3`"),
            1u);
  EXPECT_EQ(logs.count_starting(kCoordinatorTarget, "INFO [\"Handshake: ListenerUSB-USB\"] - Thread flagged to exit."), 3u);
  EXPECT_EQ(logs.count_starting(kCoordinatorTarget, "INFO [Handshake: ListenerUSB-USB] Handshake result: Err(HandshakeError(Cancelled))"), 3u);
  EXPECT_EQ(logs.count_starting(kCoordinatorTarget, "INFO Waiting to join thread: `Some(\"Handshake: ListenerUSB-USB\")`"), 3u);
  // This line must come after those of the workers, since it is written when they have been
  // joined.
  EXPECT_EQ(lines.back(), "INFO drop'd HandshakeCoordinator");
  for (int fd : device_ends) {
    EXPECT_TRUE(peer_closed(fd));
    ::close(fd);
  }
}

TEST_F(UsbCoordinator, StoppingAnOwnerThatNoLongerDrainsReturns) {
  test::LogCapture logs(sorvik_utils::log::Level::Info);
  auto coordinator = make_coordinator();
  std::vector<int> device_ends;
  // Fills the channel exactly, using refusals because they report at once and leave no thread.
  // Nothing is taken out for the rest of the test.
  for (std::uint16_t i = 0; i < HandshakeCoordinator::kEventCapacity; ++i) {
    auto [peer, device_fd] = usb_peer(listener::PeerIdentifier::address(v4_address("127.0.0.1", 7000)));
    coordinator->attempt_handshake(std::move(peer));
    device_ends.push_back(device_fd);
  }
  // A real attempt whose result meets the full channel.
  auto [peer, device_fd] = usb_peer();
  device_ends.push_back(device_fd);
  coordinator->attempt_handshake(std::move(peer));
  ASSERT_TRUE(logs.wait_for(kCoordinatorTarget, "[Handshake: ListenerUSB-USB] Beginning handshake: "));
  clock_.skip(31s);
  // Waiting for the result line means the attempt already has something to report when the stop
  // comes. Stopping sooner could cancel it, and the test would then cover a different path.
  ASSERT_TRUE(logs.wait_for(kCoordinatorTarget, "[Handshake: ListenerUSB-USB] Handshake result: Err(HandshakeError(Timeout))"));
  coordinator.reset();
  // The waiting report is dropped and logged. A worker that kept waiting for room would hold up
  // the join, and the `reset` above would not return.
  EXPECT_EQ(logs.count_starting(kCoordinatorTarget, "ERROR Owner stopped while the event channel was full, dropping: Result("), 1u);
  for (int fd : device_ends) ::close(fd);
}

// Compares the process's thread and descriptor counts before and after 200 complete handshakes
// through one coordinator, so that even one left behind by a single run shows up.
TEST_F(UsbCoordinator, TwoHundredHandshakesLeaveNoThreadOrDescriptorBehind) {
  test::LogCapture quiet(sorvik_utils::log::Level::Warn);
  auto coordinator = make_coordinator();
  // The assertions inside return from this lambda only, not from the test, so the loop has to
  // check for a fatal failure after each call.
  auto once = [&] {
    auto [peer, device_fd] = usb_peer();
    coordinator->attempt_handshake(std::move(peer));
    // The device end is not closed in this lambda, because `descriptor_stream` takes ownership of
    // it inside the device's runtime.
    auto device = run_device(device_fd);
    auto result = next_result(*coordinator);
    ASSERT_TRUE(result);
    ASSERT_TRUE(std::holds_alternative<listener::PendingConnectedSession>(result->outcome))
        << std::get<ListenerError>(result->outcome).debug();
    ASSERT_TRUE(device.get());
    // Reaping after each run keeps finished workers from piling up and being counted as leaks.
    ASSERT_TRUE(reap_all(*coordinator));
  };
  // The first run sets up what lives for the whole process (log sinks, the stand-in's caches).
  once();
  const auto threads = entries_of("/proc/self/task");
  // Reading the directory opens a descriptor that is itself listed. It is there in both counts and
  // so cancels out.
  const auto fds = entries_of("/proc/self/fd");
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    once();
    if (HasFatalFailure()) return;
  }
  coordinator.reset();
  // Reaped attempts were detached as they ended; give the last of them a moment to be gone.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (entries_of("/proc/self/task") > threads && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(entries_of("/proc/self/task"), threads);
  // The first count was taken with an idle coordinator alive and this one after it is gone, so
  // equality also requires that an idle coordinator holds no descriptor of its own.
  EXPECT_EQ(entries_of("/proc/self/fd"), fds);
}

}  // namespace
}  // namespace sorvik_net::handshake::coordinator
