// The USB worker over the scripted multiplexer: attach, retry, detach and reset, the failure paths,
// drops that must not hang on an owner that stopped taking events, and a handshake over the stream
// the worker opened.
#include "sorvik_net/listener/usb_worker.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "sorvik_net/handshake/tests/runtime_support.h"
#include "sorvik_net/listener/usb_listener.h"
#include "sorvik_net/tests/support/log_capture.h"
#include "sorvik_net/listener/tests/wait_support.h"
#include "tests/support/process_threads.h"

namespace sorvik_net::listener {
namespace {

using namespace std::chrono_literals;
using platform::usbmux::AttachedDevice;
using platform::usbmux::ProductType;
using platform::usbmux::RecordingUsbMux;
using sorvik_net::test::LogCapture;

constexpr std::string_view kUsbTarget = "sorvik_net::listener::usb";
constexpr UsbWorkerOptions kQuick{std::chrono::milliseconds(40), std::chrono::milliseconds(10)};

AttachedDevice device(std::uint64_t id, std::string identifier = "00008103-TEST") {
  AttachedDevice d;
  d.device_id = id;
  d.location_id = 0x14200000 + id;
  d.product_type = ProductType{ProductType::Kind::IPad, 0x12ab};
  d.identifier = std::move(identifier);
  return d;
}

// A safety limit, not a timing check.
using test::eventually;

std::size_t calls_to(const RecordingUsbMux& mux, std::uint64_t id) {
  std::size_t n = 0;
  for (const auto& c : mux.calls()) n += c.device_id == id;
  return n;
}

// Lets the worker make several more passes, so that what it would still do has happened.
void settle() { std::this_thread::sleep_for(200ms); }

// Threads of this process. The first call starts and joins one thread, so that helpers a runtime
// starts with the first thread (a sanitizer's, say) are there before any baseline is taken, and
// waits until the joined one has left /proc: on a busy machine it was still listed in a baseline.
std::size_t thread_count() {
  static const bool warmed = [] {
    const std::size_t before = test_support::threadCount();
    std::thread([] {}).join();
    test_support::threadCountOnceSettled(before);
    return true;
  }();
  (void)warmed;
  return test_support::threadCount();
}

struct UsbRig {
  std::shared_ptr<RecordingUsbMux> mux = std::make_shared<RecordingUsbMux>();
  std::optional<UsbWorker> worker;

  explicit UsbRig(UsbWorkerOptions options = kQuick) {
    auto created = UsbWorker::create(mux, options);
    EXPECT_TRUE(created) << created.error().to_string();
    if (created) worker.emplace(std::move(*created));
  }
  std::vector<UsbWorkerEvent> take_events() {
    std::vector<UsbWorkerEvent> out;
    while (auto e = worker->try_event()) out.push_back(std::move(*e));
    return out;
  }
  std::optional<UsbWorkerEvent> next_event() {
    std::optional<UsbWorkerEvent> event;
    eventually([&] { return (event = worker->try_event()).has_value(); });
    return event;
  }
};

TEST(UsbWorker, WithoutTheMultiplexerServiceCreationFailsAndStartsNoThread) {
  sorvik_utils::log::advance_rate_limit_clock(1h);
  LogCapture log;
  auto mux = std::make_shared<RecordingUsbMux>();
  mux->refuse_listen("usbmuxd is not reachable: No such file or directory");
  const std::size_t threads = thread_count();
  auto created = UsbWorker::create(mux, kQuick);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind, UsbWorkerError::Kind::ListenerInitFailed);
  EXPECT_EQ(created.error().to_string(), "Listener failed to intialize.");
  EXPECT_EQ(created.error().debug(), "ListenerInitFailed");
  EXPECT_EQ(thread_count(), threads);
  EXPECT_EQ(log.lines(kUsbTarget), std::vector<std::string>{"ERROR USB connection support failed to start, missing iTunes/Mobile support? Error: "
                                                          "usbmuxd is not reachable: No such file or directory"});
}

// The listener is retried about once a second while usbmuxd is missing: one line, then one a
// minute with the count of those left out.
TEST(UsbWorker, RetriesWithoutTheMultiplexerWriteOneLineAMinute) {
  sorvik_utils::log::advance_rate_limit_clock(1h);
  LogCapture log;
  auto mux = std::make_shared<RecordingUsbMux>();
  mux->refuse_listen("usbmuxd is not reachable: No such file or directory");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(UsbWorker::create(mux, kQuick));
  EXPECT_EQ(log.lines(kUsbTarget).size(), 1u);
  sorvik_utils::log::advance_rate_limit_clock(61s);
  EXPECT_FALSE(UsbWorker::create(mux, kQuick));
  const auto lines = log.lines(kUsbTarget);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "ERROR USB connection support failed to start, missing iTunes/Mobile support? Error: "
                      "usbmuxd is not reachable: No such file or directory (4 more like this dropped)");
}

TEST(UsbWorker, AnAttachedDeviceWhoseStreamOpensYieldsOneServerPeerAndLeavesNothingPending) {
  LogCapture log(sorvik_utils::log::Level::Trace);
  UsbRig rig;
  rig.mux->attach(device(7));
  auto event = rig.next_event();
  ASSERT_TRUE(event);
  const AcceptedPeer& peer = event->peer;
  EXPECT_EQ(peer.our_role, session::Role::Server);
  EXPECT_EQ(peer.connectivity_source, ConnectivitySource::ListenerUSB);
  ASSERT_TRUE(peer.peer_identifier);
  EXPECT_EQ(peer.peer_identifier->debug(), "DeviceId(7)");
  EXPECT_FALSE(peer.peer_name);
  EXPECT_EQ(peer.display_name(), "Unknown");
  ASSERT_TRUE(std::holds_alternative<SocketType::Usb>(peer.socket.value));
  // The stream is the one the multiplexer opened to port 44556 of the device.
  ASSERT_EQ(rig.mux->calls().size(), 1u);
  EXPECT_EQ(rig.mux->calls()[0].port, kUsbDevicePort);
  const int ours = std::get<SocketType::Usb>(peer.socket.value).socket.get();
  ASSERT_EQ(::write(rig.mux->device_ends()[0], "hi", 2), 2);
  char got[2] = {};
  ASSERT_EQ(::read(ours, got, 2), 2);
  EXPECT_EQ(std::string(got, 2), "hi");
  settle();
  EXPECT_EQ(rig.mux->calls().size(), 1u);
  EXPECT_TRUE(rig.take_events().empty());
  EXPECT_EQ(log.count_starting(kUsbTarget, "INFO USB attached, negotiating device: AttachedDevice { connection_type: Usb, device_id: 7, "), 1u);
  EXPECT_EQ(log.count_starting(kUsbTarget, "INFO Connected to iPad over USB! AttachedDevice"), 1u);
}

TEST(UsbWorker, FailedDevicesAreRetriedOnTheTimerUntilTheirStreamOpens) {
  LogCapture log(sorvik_utils::log::Level::Trace);
  UsbRig rig;
  rig.mux->refuse_connects(3, 4);
  rig.mux->attach(device(3));
  auto event = rig.next_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->peer.peer_identifier->debug(), "DeviceId(3)");
  EXPECT_EQ(calls_to(*rig.mux, 3), 5u);
  EXPECT_EQ(log.count_starting(kUsbTarget, "TRACE Failed to connect to iPad over USB: usbmuxd connect failed: Connection refused, queueing for retry"), 4u);
  settle();
  EXPECT_EQ(calls_to(*rig.mux, 3), 5u);
  EXPECT_TRUE(rig.take_events().empty());
}

TEST(UsbWorker, DetachResetAndReattachDecideWhatIsTriedAgain) {
  struct Case {
    std::string name;
    std::function<void(UsbRig&)> after_first_failure;
    bool tried_again;
  };
  const Case cases[] = {
      {"detached before its stream opened", [](UsbRig& r) { r.mux->detach(5); }, false},
      {"reset while pending", [](UsbRig& r) { r.worker->reset_devices(); }, false},
      {"detach of another id", [](UsbRig& r) { r.mux->detach(99); }, true},
      {"paired notification", [](UsbRig& r) { r.mux->pair(5); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Slow retries, so the step lands between two ticks.
    UsbRig rig(UsbWorkerOptions{std::chrono::milliseconds(300), std::chrono::milliseconds(10)});
    rig.mux->refuse_connects(5, 1000);
    rig.mux->attach(device(5));
    ASSERT_TRUE(eventually([&] { return calls_to(*rig.mux, 5) == 1; }));
    c.after_first_failure(rig);
    ASSERT_TRUE(eventually([&] { return rig.mux->pending_notifications() == 0; }));
    std::this_thread::sleep_for(50ms);  // a few passes: the step has been taken
    const auto before = calls_to(*rig.mux, 5);
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(calls_to(*rig.mux, 5) > before, c.tried_again);
    EXPECT_TRUE(rig.take_events().empty());
  }
}

// The multiplexer tells of a pairing or a detach only for a device it told attached: the one
// connect is the attach's.
TEST(UsbWorker, NotificationsOtherThanAttachOnlyLog) {
  LogCapture log;
  UsbRig rig;
  rig.mux->attach(device(42));
  ASSERT_TRUE(rig.next_event());
  rig.mux->pair(42);
  rig.mux->detach(42);
  ASSERT_TRUE(log.wait_for(kUsbTarget, "USB event: Paired(42)"));
  ASSERT_TRUE(log.wait_for(kUsbTarget, "USB Detached"));
  settle();
  EXPECT_EQ(calls_to(*rig.mux, 42), 1u);
  EXPECT_TRUE(rig.take_events().empty());
  const auto lines = log.lines(kUsbTarget);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO USB Detached, removing from devices list."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO USB event: Paired(42)"), lines.end());
}

TEST(UsbWorker, AReattachedPendingDeviceIsTriedAtOnceAndReplacesItsRecord) {
  LogCapture log(sorvik_utils::log::Level::Trace);
  UsbRig rig(UsbWorkerOptions{std::chrono::milliseconds(300), std::chrono::milliseconds(10)});
  rig.mux->refuse_connects(6, 1000);
  rig.mux->attach(device(6, "first"));
  ASSERT_TRUE(eventually([&] { return calls_to(*rig.mux, 6) == 1; }));
  rig.mux->attach(device(6, "second"));
  ASSERT_TRUE(eventually([&] { return calls_to(*rig.mux, 6) == 2; }));
  // The next timer retry uses the newer record.
  ASSERT_TRUE(eventually([&] { return calls_to(*rig.mux, 6) == 3; }));
  const auto lines = log.lines(kUsbTarget);
  ASSERT_GE(lines.size(), 1u);
  std::vector<std::string> tried;
  for (const auto& l : lines) {
    if (l.starts_with("TRACE Trying USB device: ID: 6")) tried.push_back(l);
  }
  ASSERT_EQ(tried.size(), 3u);
  EXPECT_EQ(tried[0], "TRACE Trying USB device: ID: 6, Type: Unknown(4779), Identifier: first...");
  EXPECT_EQ(tried[2], "TRACE Trying USB device: ID: 6, Type: Unknown(4779), Identifier: second...");
}

TEST(UsbWorker, DropReturnsWhileTheOwnerStoppedTakingEventsAndClosesEveryStream) {
  LogCapture log;
  auto rig = std::make_unique<UsbRig>();
  ASSERT_EQ(test_support::threadCountOnceSettled(1, "USB Negotiator Worker"), 1u);  // named by itself once running
  const std::uint64_t devices = UsbWorker::kEventCapacity + 3;
  for (std::uint64_t id = 1; id <= devices; ++id) rig->mux->attach(device(id));
  // Ten fill the owner's queue, the eleventh waits to be handed over.
  ASSERT_TRUE(eventually([&] { return rig->mux->calls().size() == UsbWorker::kEventCapacity + 1; }));
  // Commands are still taken while the worker waits.
  for (int i = 0; i < 12; ++i) rig->worker->reset_devices();
  const auto ends = rig->mux->device_ends();
  rig->worker.reset();
  // Counted by name: the process may hold threads of its own runtime that are not the worker's.
  EXPECT_EQ(test_support::threadCountOnceSettled(0, "USB Negotiator Worker"), 0u);
  EXPECT_EQ(test_support::threadCountOnceSettled(0, "listener: usb listener"), 0u);
  // Every stream the worker opened is closed: each device end reads end-of-file.
  for (int end : ends) {
    pollfd p{end, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    char byte;
    EXPECT_EQ(::read(end, &byte, 1), 0);
  }
  const auto lines = log.lines(kUsbTarget);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO UsbWorker drop'd. Stopping worker thread."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO Exiting thread: \"USB Negotiator Worker\""), lines.end());
}

TEST(UsbListener, DropReturnsWhileItsReaderStoppedReading) {
  auto mux = std::make_shared<RecordingUsbMux>();
  const std::size_t threads = thread_count();
  {
    UsbListener listener(std::move(*mux->listen()));
    for (std::uint64_t id = 0; id < UsbListener::kNotificationCapacity + 3; ++id) mux->attach(device(id));
    ASSERT_TRUE(eventually([&] { return mux->pending_notifications() == 2; }));
    EXPECT_TRUE(listener.try_next_event());
  }
  EXPECT_EQ(test_support::threadCountOnceSettled(threads), threads);
}

TEST(UsbWorker, TryEventOnAnEmptyQueueGivesNothingAndLogsNothing) {
  UsbRig rig;
  LogCapture log;
  EXPECT_FALSE(rig.worker->try_event());
  EXPECT_EQ(log.count_starting(kUsbTarget, "ERROR"), 0u);
}

TEST(UsbWorker, TheHandshakeRunsOverTheStreamTheWorkerOpened) {
  using namespace sorvik_net::handshake;
  using namespace sorvik_net::handshake::testing;
  // The multiplexer stand-in: port 44556 gives one end of a socket pair whose other end the test
  // hands to the tablet; any other port reaches the tablet's loopback listener, as usbmuxd relays.
  auto tablet_ends = std::make_shared<std::vector<int>>();
  auto mux = std::make_shared<RecordingUsbMux>([tablet_ends](std::uint64_t, std::uint16_t port) -> std::expected<int, platform::usbmux::UsbMuxError> {
    if (port == kUsbDevicePort) {
      int pair[2];
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
      tablet_ends->push_back(pair[1]);
      return pair[0];
    }
    return platform::usbmux::RecordingUsbMux::connect_loopback(port);
  });
  auto created = UsbWorker::create(mux, kQuick);
  ASSERT_TRUE(created);
  mux->attach(device(42));
  std::optional<UsbWorkerEvent> event;
  ASSERT_TRUE(eventually([&] { return (event = created->try_event()).has_value(); }));
  ASSERT_EQ(tablet_ends->size(), 1u);

  Side host_side, tablet_side;
  HandshakeServices host_services;
  host_services.usbmux_connect = [mux](std::uint64_t id, std::uint16_t port) -> std::expected<int, std::string> {
    auto fd = mux->connect(id, port);
    if (!fd) return std::unexpected(fd.error().message);
    return *fd;
  };
  AcceptedPeer peer = std::move(event->peer);
  const auto id = std::get<PeerIdentifier::DeviceId>(peer.peer_identifier->value).id;
  HandshakeConfig host_config{peer.display_name(), std::nullopt, HandshakeType{HandshakeType::UsbHost{id}}, Role::Server, handshake::AdapterType::USB,
                              peer.connectivity_source};
  HandshakeConfig tablet_config{"mac", std::nullopt, HandshakeType{HandshakeType::UsbClient{}}, Role::Client, handshake::AdapterType::USB,
                                ConnectivitySource::ClientUSB};
  const int host_fd = std::get<SocketType::Usb>(peer.socket.value).socket.release();
  HandshakeRuntime host(host_config, host_side.app, std::string(kUsbProtocol), descriptor_stream(host_fd, false), host_side.state, host_side.keys,
                        host_services);
  HandshakeRuntime tablet(tablet_config, tablet_side.app, std::string(kUsbProtocol), descriptor_stream((*tablet_ends)[0], true), tablet_side.state,
                          tablet_side.keys);
  auto run = [](HandshakeRuntime runtime) -> std::expected<FinalizedSocket, HandshakeError> {
    auto status = drive(runtime);
    if (!status) return std::unexpected(std::move(status.error()));
    return std::move(runtime).finalize_connected_socket();
  };
  auto host_done = std::async(std::launch::async, [&] { return run(std::move(host)); });
  auto tablet_done = std::async(std::launch::async, [&] { return run(std::move(tablet)); });
  auto h = host_done.get();
  auto t = tablet_done.get();
  ASSERT_TRUE(h) << h.error().to_string();
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(h->agreed_interface, ResolvedAdapterType::USB);
  EXPECT_EQ(h->coordinator_socket.name(), "USB_Socket");
  EXPECT_TRUE(host_side.keys->authorized_peer_info(tablet_side.keys->our_peer_id()));
}

}  // namespace
}  // namespace sorvik_net::listener
