/*
 * Checks the C exports of the server manager from the caller's side: which result code, text and
 * log line each call gives, and who owns what afterwards. Calls return a SorvikResult, which take
 * turns into an Outcome of code and optional text, so one comparison covers both. Managers come
 * from the test_managers helpers, either not yet started or with a thread that has already ended.
 * Each of them is finished by exactly one call, stop or free, never both. State handles,
 * subscribers and events have free functions of their own, and state handles stay usable after the
 * manager has been stopped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "../../core/tests/outcome.h"
#include "sorvik/app_info.h"
#include "sorvik/server_manager.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_ffi/server/connection_type.h"
#include "sorvik_ffi/server/creation.h"
#include "sorvik_ffi/server/handle.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_statesync_tovel/tovel_state.h"
#include "sorvik_utils/log.h"
#include "test_managers.h"

namespace {

using namespace std::chrono_literals;
using sorvik_ffi_core::testing::Outcome;
using sorvik_ffi_core::testing::take;
using sorvik_server::ServerManagerError;
using Kind = sorvik_server::ServerManagerError::Kind;
using sorvik_net::connectivity::ResolvedAdapterType;

using sorvik_ffi_server::testing::ended_manager;
using sorvik_ffi_server::testing::test_app_info;
using sorvik_ffi_server::testing::test_manager;

// Comes with code 3008 when a control reaches a manager that was never started. The comparisons
// are exact, so a change of wording in the manager has to be repeated here.
constexpr const char* kNotStarted = "attempted to use server's controls without starting it";

using sorvik_ffi_server::testing::XdgFolders;

// Every manager of this program saves its stores into folders of its own.
class XdgEnvironment : public ::testing::Environment {
 public:
  // Creating the folders here rather than in a constructor delays the change of the XDG variables
  // until the test run begins, not static initialisation.
  void SetUp() override { folders_.emplace(); }
  // Destroying the object puts the previous XDG variables back and then removes the folder tree.
  // This runs after the last test, so a manager stopped inside a test still has somewhere to save.
  void TearDown() override { folders_.reset(); }

 private:
  std::optional<XdgFolders> folders_;
};
// The registration has to happen before RUN_ALL_TESTS, hence a namespace-scope initialiser.
// GoogleTest owns and deletes the environment, so nothing here may delete it; the variable exists
// only to run the call.
[[maybe_unused]] auto* const kXdgEnvironment = ::testing::AddGlobalTestEnvironment(new XdgEnvironment);

TEST(ConnectionType, NamesAndAdapters) {
  struct Case {
    sorvik_session_connection_type_t type;
    const char* name;
    // Empty when the type does not stand for exactly one adapter, which is also the case for a
    // number outside the known types.
    std::optional<ResolvedAdapterType> adapter;
  };
  // Value 9 is no known type: its name falls back to its own digits, "9", and it has no adapter,
  // so an unexpected number from a C caller still gives a readable text.
  const Case cases[] = {
      {0, "Wired", std::nullopt}, {1, "Net4", std::nullopt}, {2, "Net6", std::nullopt},
      {3, "P2PWiFi", ResolvedAdapterType::P2PWiFi}, {4, "P2PUSB", ResolvedAdapterType::P2PUSB},
      {9, "9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sorvik_ffi_server::connection_type::name(c.type), c.name);
    EXPECT_EQ(sorvik_ffi_server::connection_type::unambiguous_adapter(c.type), c.adapter);
  }
  // The opposite direction, where several adapters fold into one type. Ethernet, Thunderbolt and
  // USB all give 0, so 0 cannot be turned back into one adapter, while 3 and 4 each come from a
  // single adapter and survive the round trip.
  const std::pair<ResolvedAdapterType, sorvik_session_connection_type_t> produced[] = {
      {ResolvedAdapterType::Ethernet, 0}, {ResolvedAdapterType::Thunderbolt, 0}, {ResolvedAdapterType::USB, 0},
      {ResolvedAdapterType::WiFi, 1},     {ResolvedAdapterType::EthernetAndWiFi, 1},
      {ResolvedAdapterType::P2PWiFi, 3},  {ResolvedAdapterType::P2PUSB, 4},
  };
  for (const auto& [adapter, type] : produced) {
    EXPECT_EQ(sorvik_ffi_server::connection_type::from_adapter(adapter), type) << static_cast<int>(adapter);
  }
}

TEST(Creation, DowngradeVersionsAreReadFromTheLoadText) {
  // What precedes the phrase does not matter, but both numbers must be there and the text must end
  // at the closing parenthesis. "(12 -> 11)" gives 12 and 11, whereas "(12 -> )" and "(12 -> 11)
  // and more" give nothing.
  const std::pair<const char*, std::optional<std::pair<std::uint32_t, std::uint32_t>>> cases[] = {
      {"migration failed: can't automatically downgrade a StateSync (12 -> 11)", std::pair{12u, 11u}},
      {"can't automatically downgrade a StateSync (3 -> 1)", std::pair{3u, 1u}},
      {"migration failed: can't automatically downgrade a StateSync (12 -> )", std::nullopt},
      {"migration failed: can't automatically downgrade a StateSync (12 -> 11) and more", std::nullopt},
      {"data error: given keypath is invalid", std::nullopt},
  };
  for (const auto& [text, versions] : cases) {
    SCOPED_TRACE(text);
    const auto found = sorvik_ffi_server::creation::downgrade_in(text);
    // An assertion that stops the test, because the comparison below dereferences versions
    // whenever something was found.
    ASSERT_EQ(found.has_value(), versions.has_value());
    if (found) {
      // The order matters: the version stored in the file comes first and the one this program
      // supports second.
      EXPECT_EQ(std::pair(found->current_version, found->target_version), *versions);
    }
  }
}

// Every builder and manager failure, injected, through the boundary the constructors use.
TEST(Creation, EachFailureHasItsCodeTextAndLogLine) {
  using sorvik_ffi_server::creation::Failure;
  struct Case {
    const char* name;
    // A manager error together with an optional downgrade record. The second part is what
    // separates the two StateSyncLoad rows below.
    Failure failure;
    Outcome outcome;
    const char* log_line;  // null: nothing at Error
  };
  // The kind alone does not decide the code. AppMutex gives -6 when its text reports a running
  // server but 3008 for an io error, and StateSyncLoad gives 5001 with "12,11" only when the
  // versions 12 and 11 come along, otherwise 3008. Rows with a log line return no text, and rows
  // with a text log nothing at Error.
  const Case cases[] = {
      {"running instance",
       {ServerManagerError::of(Kind::AppMutex, "there's already a sorvik server running: [\"Drennor\", \"Tovel\"]"), {}},
       {-6, "AppMutex error: Error with exclusive process mutex: there's already a sorvik server running: "
            "[\"Drennor\", \"Tovel\"]"},
       nullptr},
      {"mutex io error",
       {ServerManagerError::of(Kind::AppMutex, "io error: permission denied"), {}},
       {3008, "Error creating server manager: Error with exclusive process mutex: io error: permission denied"},
       nullptr},
      {"old os", {ServerManagerError::of(Kind::UnsupportedOs), {}}, {3010, std::nullopt}, "Minimum OS version not met"},
      {"capture", {ServerManagerError::of(Kind::ScreenCapture, "no XShm"), {}}, {4000, std::nullopt},
       "Capture system configuration not supported: no XShm"},
      {"newer store", {ServerManagerError::of(Kind::StateSyncLoad), sorvik_runtime_core::migration::DowngradeNeeded{12, 11}}, {5001, "12,11"}, nullptr},
      {"other store error", {ServerManagerError::of(Kind::StateSyncLoad), {}},
       {3008, "Error creating server manager: Error loading StateSync"}, nullptr},
      {"capture region", {ServerManagerError::of(Kind::CaptureRegion, "no display"), {}},
       {3008, "Error creating server manager: orivane error: no display"}, nullptr},
      {"key store", {ServerManagerError::of(Kind::KeyStore, "locked"), {}},
       {3008, "Error creating server manager: Error with key/cert store: locked"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row and before the call, so the records counted below belong to this row
    // alone.
    sorvik_utils::log::ScopedCapture log(sorvik_utils::log::Level::Error);
    sorvik_server_manager_t* server = nullptr;
    // The failure is handed in as the unexpected value a build would have returned, so no real
    // mutex, store or screen is needed to provoke it.
    const auto result = sorvik_ffi_core::catch_at_boundary("test", [&] {
      return sorvik_ffi_server::creation::to_result(std::unexpected(c.failure), &server);
    });
    EXPECT_EQ(take(result), c.outcome);
    // The out pointer must stay null on failure, or a caller could take it for a manager it has to
    // free.
    EXPECT_EQ(server, nullptr);
    const auto records = log.records();
    if (c.log_line) {
      // Stops the test on a wrong count, since records[0] is read next.
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].message, c.log_line);
    } else {
      EXPECT_TRUE(records.empty());
    }
  }
}

TEST(Creation, NewerStoreFileGivesItsVersionsForEveryFlavourAndStaysAsItWas) {
  // Replaces the environment's folders for this test only, and has to come before the path is
  // worked out so that the planted file lands here. Other tests therefore never meet a store of
  // version 12.
  XdgFolders folders;
  // test_app_info uses the same bundle id, version and build as the sorvik_appinfo_new call below.
  // If the two drifted apart, the constructors would look for their store under another identity
  // and miss the planted file.
  const auto path = sorvik_runtime::store::GlobalState::default_path(test_app_info().identity.app_identity,
                                                                      sorvik_runtime_core::sync::Origin::Server);
  std::filesystem::create_directories(path.parent_path());
  const std::string bytes = "{\"__version__\":12}";
  // The temporary stream closes at the end of this statement, so the bytes are on file before a
  // constructor reads them.
  std::ofstream(path) << bytes;
  using Constructor = SorvikResult (*)(sorvik_server_manager_t**, sorvik_appinfo_t*);
  // The three flavours run against the same file one after another, so a constructor that rewrote
  // it would also spoil the passes that follow.
  for (Constructor make : {Constructor{sorvik_server_manager_new}, Constructor{sorvik_server_manager_new_for_kestrel_sketch},
                           Constructor{sorvik_server_manager_new_for_tovel}}) {
    // Needed afresh in each pass: the constructor consumes the record even though it fails, so it
    // can be neither reused nor freed here.
    sorvik_appinfo_t* info = nullptr;
    ASSERT_EQ(take(sorvik_appinfo_new(&info, "com.tessaron.drennor", "4.2", "1234")), (Outcome{0, std::nullopt}));
    sorvik_server_manager_t* server = nullptr;
    EXPECT_EQ(take(make(&server, info)), (Outcome{5001, "12,11"}));  // the record is taken over
    EXPECT_EQ(server, nullptr);
    std::ifstream in(path);
    // Compares the raw bytes, so even a rewrite with the same meaning, such as different spacing,
    // would fail.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  }
}

TEST(Lifecycle, NullArgumentsInEachExportsForm) {
  sorvik_appinfo_t* info = nullptr;
  ASSERT_EQ(take(sorvik_appinfo_new(&info, "com.tessaron.drennor", "4.2", "1234")), (Outcome{0, std::nullopt}));
  sorvik_server_manager_t* out = nullptr;
  sorvik_runtime_handle* state = nullptr;
  // A real manager is needed for the rows that pass a null state, because the server argument is
  // checked as well and must not be what fails.
  auto* server = test_manager();
  struct Case {
    const char* name;
    std::function<SorvikResult()> call;
    Outcome outcome;
    const char* log_line;
  };
  // The code is -1 throughout, but the report differs by export: some return a text and log
  // nothing, others log a line and return no text, and the plain constructor does neither. The
  // rows with both arguments null expect the server's text, which fixes the order of the checks.
  const Case cases[] = {
      {"new, null server", [&] { return sorvik_server_manager_new(nullptr, info); }, {-1, std::nullopt}, nullptr},
      {"new, null info", [&] { return sorvik_server_manager_new(&out, nullptr); }, {-1, std::nullopt}, nullptr},
      {"sketch, both", [] { return sorvik_server_manager_new_for_kestrel_sketch(nullptr, nullptr); },
       {-1, "server can't be null"}, nullptr},
      {"sketch, info", [&] { return sorvik_server_manager_new_for_kestrel_sketch(&out, nullptr); },
       {-1, "app_info can't be null"}, nullptr},
      {"tovel, both", [] { return sorvik_server_manager_new_for_tovel(nullptr, nullptr); }, {-1, "server can't be null"},
       nullptr},
      {"tovel, info", [&] { return sorvik_server_manager_new_for_tovel(&out, nullptr); }, {-1, "app_info can't be null"},
       nullptr},
      {"start", [] { return sorvik_server_manager_start(nullptr); }, {-1, std::nullopt}, "Invalid server argument"},
      {"stop", [] { return sorvik_server_manager_stop(nullptr); }, {-1, std::nullopt}, "Invalid server argument"},
      {"approve", [] { return sorvik_server_manager_approve_pairing(nullptr, true); }, {-1, std::nullopt},
       "Invalid server argument"},
      {"disconnect", [] { return sorvik_server_manager_disconnect(nullptr); }, {-1, std::nullopt},
       "Invalid server argument"},
      {"connectivity", [] { return sorvik_server_manager_set_connectivity_enabled(nullptr, false); }, {-1, std::nullopt},
       "Invalid server argument"},
      {"metered", [] { return sorvik_server_manager_update_metered_throughput(nullptr, 5); }, {-1, std::nullopt},
       "Invalid server argument"},
      {"external socket", [] { return sorvik_server_manager_external_socket_runtime_available(nullptr, true, 3); },
       {-1, "server can't be null"}, nullptr},
      {"prefs", [] { return sorvik_server_manager_reset_network_prefs(nullptr); }, {-1, std::nullopt},
       "Invalid server argument"},
      {"secret", [] { return sorvik_server_manager_reset_network_secret(nullptr); }, {-1, std::nullopt},
       "Invalid server argument"},
      {"client crash", [] { return sorvik_server_test_client_crash(nullptr); }, {-1, std::nullopt},
       "Invalid server argument"},
      {"global state, server", [&] { return sorvik_server_get_global_state(nullptr, &state); }, {-1, std::nullopt},
       "Invalid server argument"},
      {"global state, state", [&] { return sorvik_server_get_global_state(server, nullptr); }, {-1, std::nullopt},
       "Invalid state argument"},
      {"app state, server", [&] { return sorvik_server_get_app_state(nullptr, &state); }, {-1, "server can't be null"},
       nullptr},
      {"app state, state", [&] { return sorvik_server_get_app_state(server, nullptr); }, {-1, "state can't be null"},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sorvik_utils::log::ScopedCapture log(sorvik_utils::log::Level::Error);
    EXPECT_EQ(take(c.call()), c.outcome);
    const auto records = log.records();
    if (c.log_line) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].message, c.log_line);
    } else {
      EXPECT_TRUE(records.empty());
    }
  }
  // The rows share these two out pointers, so one check after the loop shows that no refused call
  // wrote to them.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(state, nullptr);
  // Freeing null is allowed and does nothing the test could notice.
  sorvik_server_manager_free(nullptr);
  sorvik_server_manager_free(server);
  sorvik_appinfo_free(info);  // still the caller's: no constructor passed its check
}

TEST(Lifecycle, ControlsBeforeStartAndAfterTheThreadEnded) {
  auto* fresh = test_manager();
  auto* ended = ended_manager();
  struct Case {
    const char* name;
    // Takes the manager as a parameter so that one row can run against both the fresh and the
    // ended one.
    std::function<SorvikResult(sorvik_server_manager_t*)> call;
    Outcome after_end;
  };
  // After the thread has ended, the command cannot be delivered. Most controls then return -1000
  // with a prefix of their own, but the external socket gives 6000 and the secret reset 3011. The
  // network prefs reset is not listed because it also works before start.
  const Case cases[] = {
      {"approve", [](auto* s) { return sorvik_server_manager_approve_pairing(s, true); },
       {-1000, "Error approving: Error sending server command"}},
      {"disconnect", [](auto* s) { return sorvik_server_manager_disconnect(s); },
       {-1000, "Error disconnecting: Error sending server command"}},
      {"connectivity off", [](auto* s) { return sorvik_server_manager_set_connectivity_enabled(s, false); },
       {-1000, "Failed to set connectivity enabled to `false`: Error sending server command"}},
      {"connectivity on", [](auto* s) { return sorvik_server_manager_set_connectivity_enabled(s, true); },
       {-1000, "Failed to set connectivity enabled to `true`: Error sending server command"}},
      {"metered", [](auto* s) { return sorvik_server_manager_update_metered_throughput(s, 1000); },
       {-1000, "Error updating metered throughput: Error sending server command"}},
      {"external socket", [](auto* s) { return sorvik_server_manager_external_socket_runtime_available(s, true, 4); },
       {6000, "Unable to set external socket mode: Error sending server command"}},
      {"secret", [](auto* s) { return sorvik_server_manager_reset_network_secret(s); },
       {3011, "Unable to reset pairing, server is stopped"}},
      {"client crash", [](auto* s) { return sorvik_server_test_client_crash(s); },
       {-1000, "Error sending client crash: Error sending server command"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No row starts the manager, so the fresh one gives the same answer each time, whatever the
    // control and its arguments.
    EXPECT_EQ(take(c.call(fresh)), (Outcome{3008, kNotStarted}));
    EXPECT_EQ(take(c.call(ended)), c.after_end);
  }
  // A manager whose thread has ended still counts as started, so it cannot be started a second
  // time.
  EXPECT_EQ(take(sorvik_server_manager_start(ended)), (Outcome{3008, "attempted to start an already started server"}));
  // Stop succeeds both for a manager that never ran and for one whose thread is gone. It also
  // finishes the handle, so no free follows.
  EXPECT_EQ(take(sorvik_server_manager_stop(fresh)), (Outcome{0, std::nullopt}));
  EXPECT_EQ(take(sorvik_server_manager_stop(ended)), (Outcome{0, std::nullopt}));
}

TEST(Lifecycle, ExternalSocketTakesOnlyThePeerToPeerTypes) {
  auto* server = test_manager();
  for (sorvik_session_connection_type_t type : {0u, 1u, 2u}) {
    const std::string name = sorvik_ffi_server::connection_type::name(type);
    // Expecting -1000 rather than 3008 on a manager that was not started shows that the type is
    // checked first. For type 0 the text names `Wired`; its line break and indentation are part of
    // the comparison.
    EXPECT_EQ(take(sorvik_server_manager_external_socket_runtime_available(server, true, type)),
              (Outcome{-1000, "sorvik_session_connection_type_t -> ResolvedAdapterType is ambiguous for\n"
                              "                `" + name + "`. This is only supported for unambiguous P2P connection types."}));
  }
  // The unambiguous types reach the manager, which is not started.
  for (sorvik_session_connection_type_t type : {3u, 4u}) {
    EXPECT_EQ(take(sorvik_server_manager_external_socket_runtime_available(server, false, type)),
              (Outcome{3008, kNotStarted}));
  }
  sorvik_server_manager_free(server);
}

// A started manager whose thread is held before it reads any command: a control queues and
// returns without waiting for its effect.
TEST(Lifecycle, ControlsOfAStartedManagerQueueAndReturn) {
  auto* server = test_manager();
  // Keeps the manager's thread waiting until set_value is called below.
  std::promise<void> release;
  sorvik_server::ManagerOptions options;
  options.metrics = false;
  // The future is shared because the factory is stored as a copyable function object, and a plain
  // std::future cannot be copied.
  options.coordinator_factory = [held = release.get_future().share()](
                                    sorvik_server::CoordinatorSetup) -> std::unique_ptr<sorvik_server::ListenerCoordinator> {
    held.wait();
    // Once released, the thread ends through this exception, so the test needs no working
    // coordinator.
    throw std::runtime_error("no listeners in this test");
  };
  // The options have to be in place before start, which leads to the factory being called.
  server->manager.with_options(std::move(options));
  ASSERT_EQ(take(sorvik_server_manager_start(server)), (Outcome{0, std::nullopt}));
  // The thread is still held here, so success can only mean that the command was accepted, not
  // that it was carried out.
  EXPECT_EQ(take(sorvik_server_manager_external_socket_runtime_available(server, true, SorvikSessionConnectionTypeP2PUSB)),
            (Outcome{0, std::nullopt}));
  EXPECT_EQ(take(sorvik_server_manager_set_connectivity_enabled(server, false)), (Outcome{0, std::nullopt}));
  EXPECT_EQ(take(sorvik_server_manager_start(server)), (Outcome{3008, "attempted to start an already started server"}));
  // Has to come before stop: the thread cannot finish while it waits on the promise.
  release.set_value();
  EXPECT_EQ(take(sorvik_server_manager_stop(server)), (Outcome{0, std::nullopt}));
}

TEST(Lifecycle, NetworkPrefsResetBeforeStartRestoresConnectivityDefaults) {
  auto* server = test_manager();
  sorvik_runtime_handle* state = nullptr;
  ASSERT_EQ(take(sorvik_server_get_global_state(server, &state)), (Outcome{0, std::nullopt}));
  // Moves the setting away from its default of true, so that the reset has something to restore.
  ASSERT_EQ(take(sorvik_runtime_set_bool(state, "connectivity.wifi_enabled", false)), (Outcome{0, std::nullopt}));
  EXPECT_EQ(take(sorvik_server_manager_reset_network_prefs(server)), (Outcome{0, std::nullopt}));
  // Starts as false, so the check below passes only if the call really wrote true.
  bool wifi = false;
  ASSERT_EQ(take(sorvik_runtime_get_bool(state, "connectivity.wifi_enabled", &wifi)), (Outcome{0, std::nullopt}));
  EXPECT_TRUE(wifi);
  sorvik_runtime_free(state);
  EXPECT_EQ(take(sorvik_server_manager_stop(server)), (Outcome{0, std::nullopt}));
}

TEST(StateHandles, TwoHandlesShareOneLiveTreeAndOutliveTheManager) {
  auto* server = test_manager();
  sorvik_runtime_handle* first = nullptr;
  sorvik_runtime_handle* second = nullptr;
  ASSERT_EQ(take(sorvik_server_get_global_state(server, &first)), (Outcome{0, std::nullopt}));
  ASSERT_EQ(take(sorvik_server_get_global_state(server, &second)), (Outcome{0, std::nullopt}));
  // Each call gives a handle of its own, so both have to be freed although they lead to the same
  // tree.
  ASSERT_NE(first, second);
  sorvik_runtime_subscriber* subscriber = nullptr;
  // Subscribes through the second handle before the first one writes, so the event received below
  // has crossed from one handle to the other.
  ASSERT_EQ(take(sorvik_runtime_subscriber_new(second, &subscriber)), (Outcome{0, std::nullopt}));
  ASSERT_EQ(take(sorvik_runtime_set_bool(first, "connectivity.office_mode", true)), (Outcome{0, std::nullopt}));
  bool office = false;
  ASSERT_EQ(take(sorvik_runtime_get_bool(second, "connectivity.office_mode", &office)), (Outcome{0, std::nullopt}));
  EXPECT_TRUE(office);
  // The manager's own view changes as well, which shows that the handles are no copies of its
  // state.
  EXPECT_TRUE(server->manager.global_state()->connectivity.office_mode());
  SorvikStateSyncEvent* event = nullptr;
  // The limited wait turns a missing event into a failed test instead of a hang.
  ASSERT_EQ(take(sorvik_runtime_subscriber_recv_timeout(subscriber, 5000, &event)), (Outcome{0, std::nullopt}));
  // Checked apart from the result code, because the keypath is read through this pointer next.
  ASSERT_NE(event, nullptr);
  EXPECT_STREQ(event->keypath, "connectivity.office_mode");
  sorvik_runtime_event_free(event);
  sorvik_runtime_subscriber_free(subscriber);

  EXPECT_EQ(take(sorvik_server_manager_stop(server)), (Outcome{0, std::nullopt}));
  // Cleared so that the value read after the stop cannot be left over from the earlier read.
  office = false;
  EXPECT_EQ(take(sorvik_runtime_get_bool(first, "connectivity.office_mode", &office)), (Outcome{0, std::nullopt}));
  EXPECT_TRUE(office);
  sorvik_runtime_free(first);
  sorvik_runtime_free(second);
}

TEST(StateHandles, AppStateOnlyWhereTheFlavourHasOne) {
  auto* desktop = test_manager();
  auto* companion = test_manager(true);
  // A marker address that is never dereferenced. Unlike null, it also reveals an export that
  // clears the out pointer when it fails.
  auto* untouched = reinterpret_cast<sorvik_runtime_handle*>(0x1);
  sorvik_runtime_handle* state = untouched;
  EXPECT_EQ(take(sorvik_server_get_app_state(desktop, &state)),
            (Outcome{3006, "the ServerManager passed as arg didn't register an app-specific state"}));
  EXPECT_EQ(state, untouched);
  sorvik_runtime_handle* first = nullptr;
  sorvik_runtime_handle* second = nullptr;
  ASSERT_EQ(take(sorvik_server_get_app_state(companion, &first)), (Outcome{0, std::nullopt}));
  ASSERT_EQ(take(sorvik_server_get_app_state(companion, &second)), (Outcome{0, std::nullopt}));
  // Written through the first handle and read through the second after the stop, so the 7 found
  // below proves both that the tree is shared and that it outlives the manager.
  ASSERT_EQ(take(sorvik_runtime_set_u32(first, "target_display_id", 7)), (Outcome{0, std::nullopt}));
  EXPECT_EQ(take(sorvik_server_manager_stop(companion)), (Outcome{0, std::nullopt}));
  std::uint32_t id = 0;
  EXPECT_EQ(take(sorvik_runtime_get_u32(second, "target_display_id", &id)), (Outcome{0, std::nullopt}));
  EXPECT_EQ(id, 7u);
  sorvik_runtime_free(first);
  sorvik_runtime_free(second);
  // The failed request left this manager untouched and still owned by the test, so it is freed
  // here.
  sorvik_server_manager_free(desktop);
}

}  // namespace
