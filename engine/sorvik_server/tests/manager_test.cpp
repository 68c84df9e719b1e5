/*
 * Drives a real server manager through start, events, controls and stop, and checks its stored
 * files, error texts and log lines. Tests that can use the scripted coordinator go through the
 * harness; those needing another coordinator, web server or metrics setting build a manager by
 * hand. Both ways keep one order: folders, builder, options, start. The manager works on its own
 * thread and reports through an event queue, so tests wait on that queue, or for listening, before
 * judging the outcome. Stopping joins the thread and writes the stores, which is why files are
 * read after it.
 */
#include "sorvik_server/manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "manager_harness.h"
#include "sorvik_net/metrics.h"
#include "sorvik_net/qr_payload/qr_payload.h"
#include "sorvik_utils/log.h"
#include "sorvik_web_server/tests/http_client.h"

namespace sorvik_server {
namespace {

using namespace std::chrono_literals;
using testing::Harness;
namespace log = sorvik_utils::log;

// A file that cannot be opened gives an empty string, not an error, so callers must check for
// emptiness before comparing two files.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Worked out anew on each call from the current XDG variables, so it is meaningful only while the
// test's folders are alive. Identity and origin must match those in file_backed_builder, or the
// path names another store.
std::filesystem::path store_path() {
  return GlobalState::default_path(testing::test_app_info().identity.app_identity, sorvik_runtime_core::sync::Origin::Server);
}

TEST(ServerManagerTest, FirstEventIsTheQrCodeAndStopWritesStoreAndBackup) {
  Harness h;
  h.start();
  auto first = h.next(2s);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->is<event::QrCodeGenerated>());
  const auto& qr = std::get<event::QrCodeGenerated>(first->value).info;
  EXPECT_TRUE(sorvik_net::qr_payload::QrCodePayload::try_from(qr.payload_string).has_value()) << qr.payload_string;
  ASSERT_FALSE(qr.data.empty());
  // The code is a square stored row after row without padding: a width of 25 needs exactly 625
  // entries.
  EXPECT_EQ(qr.width() * qr.width(), qr.data.size());
  // Encoding the same payload again must give the same picture, which ties the image shown to the
  // text checked above.
  EXPECT_EQ(qr.data, *encode_qr(qr.payload_string));

  // The secret in the payload is the one stored in the root.
  const auto secret = h.manager->global_state()->connectivity.secret();
  ASSERT_TRUE(secret.has_value());
  EXPECT_NE(qr.payload_string.find(*secret), std::string::npos);

  // Has to come before the files are read, since this is the step whose writing is tested.
  std::move(*h.manager).stop();
  const auto main = read_text(store_path());
  auto backup = store_path();
  // Swaps the extension rather than appending one, so the backup sits beside the store under the
  // same stem.
  backup.replace_extension("bak");
  // Without this check two missing files would both read as empty and the comparison below would
  // pass.
  EXPECT_FALSE(main.empty());
  EXPECT_EQ(read_text(backup), main);
}

TEST(ServerManagerTest, StopWithoutStartWarnsAndStillWritesStores) {
  Harness h;
  // Opened after the harness is built, so warnings logged during construction cannot affect the
  // count.
  log::ScopedCapture capture(log::Level::Warn);
  std::move(*h.manager).stop();
  EXPECT_EQ(capture.count("Stop issued before server was even started, just shutting mutex down"), 1u);
  EXPECT_TRUE(std::filesystem::exists(store_path()));
}

// Misusing the order of calls throws std::logic_error, unlike a failure at run time, which comes
// back as a ServerManagerError value.
TEST(ServerManagerTest, LifecycleMisuseEndsWithItsText) {
  Harness h;
  try {
    (void)h.manager->disconnect();
    // FAIL() records the failure and returns from the test; it throws nothing, so the handler
    // below cannot swallow it.
    FAIL() << "a control before start must fail";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "attempted to use server's controls without starting it");
  }
  h.start();
  try {
    // The refused start leaves the first one running, and the harness destructor stops it.
    h.start();
    FAIL() << "a second start must fail";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "attempted to start an already started server");
  }
}

TEST(ServerManagerTest, TryRecvIsEmptyWhileRunning) {
  Harness h;
  h.start();
  // The QR code has to be taken out first, or the event_try_recv below could return it instead of
  // reporting Empty.
  ASSERT_TRUE(h.next(2s).has_value());  // the QR code
  auto empty = h.manager->event_try_recv();
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), TryRecvResult::Empty);
}

// Follows a manager whose thread died of an exception: events end, controls fail, and the
// exception's text surfaces only when stop joins the thread.
TEST(ServerManagerTest, ControlAfterTheThreadEndedIsSendCommand) {
  // A coordinator whose office-mode step throws ends the thread by itself.
  struct Failing final : ListenerCoordinator {
    void set_enabled(bool) override {}
    std::optional<SessionOffer> try_session() override { return std::nullopt; }
    void reset_pairing() override {}
    void update_has_wifi_interface(bool) override {}
    void check_office_mode() override { throw std::runtime_error("gone"); }
  };
  testing::XdgFolders folders;
  auto manager = *testing::file_backed_builder().build();
  ManagerOptions options;
  options.metrics = false;
  options.coordinator_factory = [](CoordinatorSetup) { return std::make_unique<Failing>(); };
  options.start_web_server = []() -> std::expected<std::pair<sorvik_web_server::WebServer, sorvik_web_server::VitalsUpdater>,
                                                   sorvik_web_server::WebServerError> {
    return std::unexpected(sorvik_web_server::WebServerError::bind());
  };
  options.start_legacy_listener = [](const tessa_identity::AppInfo&) {
    return LegacyEvents{sorvik_utils::channel::never<sorvik_net::handshake::legacy::LegacyListenerEvent>(), nullptr};
  };
  manager.with_options(std::move(options));
  manager.start(0);
  ASSERT_TRUE(manager.event_recv().has_value());  // the QR code
  // Blocks until the thread is gone and its end of the queue is closed, so no sleep is needed
  // before the checks that follow.
  auto after = manager.event_recv();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().to_string(), "Error receiving server event");
  std::expected<void, ServerManagerError> sent;
  // A control sent just as the thread ends may still be accepted, so up to three are tried. The
  // loop leaves at the first failure: if the first send fails, no second one is made.
  for (int i = 0; i < 3 && (sent = manager.disconnect()); ++i) {
  }
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().to_string(), "Error sending server command");
  // Disconnected, not Empty: no event can arrive any more, whereas a running manager with nothing
  // to report gives Empty.
  EXPECT_EQ(manager.event_try_recv().error(), TryRecvResult::Disconnected);
  log::ScopedCapture capture(log::Level::Error);
  std::move(manager).stop();
  // The exception is logged by stop rather than thrown again, so shutting down after a crash still
  // completes.
  EXPECT_EQ(capture.count("Failed to join server thread during stop: gone"), 1u);
}

TEST(ServerManagerTest, ErrorTextsOfEveryKind) {
  using K = ServerManagerError::Kind;
  // Kinds with a detail print it after the colon, the others print a fixed text. The last two rows
  // go through from_builder, where StateLoad drops its cause and CaptureRegion keeps it: "cause"
  // becomes "orivane error: cause".
  const std::pair<ServerManagerError, std::string_view> cases[] = {
      {ServerManagerError::of(K::AppMutex, "x"), "Error with exclusive process mutex: x"},
      {ServerManagerError::of(K::CaptureRegion, "x"), "orivane error: x"},
      {ServerManagerError::of(K::SendCommand), "Error sending server command"},
      {ServerManagerError::of(K::ReceiveEvent), "Error receiving server event"},
      {ServerManagerError::of(K::UnsupportedOs), "Version of OS is not supported by Sorvik Core"},
      {ServerManagerError::of(K::ScreenCapture, "x"), "Cannot capture the system screen: x"},
      {ServerManagerError::of(K::VexaDeviceSetup), "Error starting Vexa Device Setup process"},
      {ServerManagerError::of(K::StateSyncLoad), "Error loading StateSync"},
      {ServerManagerError::of(K::KeyStore, "x"), "Error with key/cert store: x"},
      {ServerManagerError::from_builder({builder::Error::Kind::StateLoad, "cause"}), "Error loading StateSync"},
      {ServerManagerError::from_builder({builder::Error::Kind::CaptureRegion, "cause"}), "orivane error: cause"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

// Runs on a manager that was never started: this call reports an error value there, while
// disconnect() throws.
TEST(ServerManagerTest, DisplayProductSetupAlwaysFails) {
  Harness h;
  log::ScopedCapture capture(log::Level::Error);
  auto r = h.manager->vexa_device_setup();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ServerManagerError::Kind::VexaDeviceSetup);
  EXPECT_EQ(capture.count("Error initiating vexa device setup: other error"), 1u);
}

TEST(ServerManagerTest, UnknownDisplayIsCaptureRegionAndKeepsTheSelection) {
  Harness h;
  // A copy taken before the call, so the last check shows that a refused display leaves the
  // selection as it was.
  const auto before = h.manager->get_selection();
  auto r = h.manager->set_display(0xDEAD, sorvik_orivane::HostRect{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ServerManagerError::Kind::CaptureRegion);
  EXPECT_EQ(h.manager->get_selection(), before);
}

// Once the manager says it listens, its status server answers the vitals at once.
TEST(ServerManagerTest, TheVitalsAnswerAsSoonAsTheManagerListens) {
  testing::XdgFolders folders;
  auto manager = *testing::file_backed_builder().build();
  // Shared and atomic because the lambda storing the port may outlive this scope or run on another
  // thread. It stays 0 if the web server does not start.
  auto port = std::make_shared<std::atomic<std::uint16_t>>(0);
  ManagerOptions options;
  options.metrics = false;
  options.start_web_server = [port] {
    auto started = ServerManager::start_web_server(0);
    // The port is read here because the server is handed over to the manager on return and the
    // test cannot reach it afterwards.
    if (started) port->store(started->first.port());
    return started;
  };
  options.start_legacy_listener = [](const tessa_identity::AppInfo&) {
    return LegacyEvents{sorvik_utils::channel::never<sorvik_net::handshake::legacy::LegacyListenerEvent>(), nullptr};
  };
  manager.with_options(std::move(options));
  manager.start(0);
  // The request must wait for this, as start() alone does not promise that the server is already
  // answering.
  ASSERT_TRUE(manager.wait_listening(10s).has_value());
  ASSERT_NE(port->load(), 0);
  auto reply = sorvik_web_server::testing::http_request(port->load(), "GET", "/api/vitals.json");
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 200) << reply->body;
  std::move(manager).stop();
}

TEST(ServerManagerTest, MetricsFolderIsCreatedUnderTheLogFolder) {
  testing::XdgFolders folders;
  auto manager = *testing::file_backed_builder().build();
  // Leaves metrics at its default, unlike the other tests, because the database that start() opens
  // is what is checked.
  ManagerOptions options;
  options.start_web_server = []() -> std::expected<std::pair<sorvik_web_server::WebServer, sorvik_web_server::VitalsUpdater>,
                                                   sorvik_web_server::WebServerError> {
    return std::unexpected(sorvik_web_server::WebServerError::bind());
  };
  options.start_legacy_listener = [](const tessa_identity::AppInfo&) {
    return LegacyEvents{sorvik_utils::channel::never<sorvik_net::handshake::legacy::LegacyListenerEvent>(), nullptr};
  };
  manager.with_options(std::move(options));
  manager.start(0);
  const auto db = folders.root() / "XDG_STATE_HOME" / "Tessaron" /
                  testing::test_app_info().identity.bundle_id().name() / "metrics.db";
  // Checked without waiting, so the file and its parent folders must exist by the time start()
  // returns.
  EXPECT_TRUE(std::filesystem::exists(db)) << db;
  std::move(manager).stop();
  // Takes the installed recorder out again, so later tests in this process do not send gauges to a
  // database whose folder has been removed.
  sorvik_net::metrics::install_recorder(nullptr);
}

}  // namespace
}  // namespace sorvik_server
