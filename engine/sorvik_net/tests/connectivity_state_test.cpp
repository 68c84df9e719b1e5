// The connectivity state and its processing thread over real loopback sessions (a TCP coordinator
// and a UDP session socket per link): admission, ranking, switching, deferral until the peer
// answers, fallback, termination, and shutdown while the router has stopped reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "sorvik_net/connectivity_state/connectivity_state.h"
#include "sorvik_utils/log.h"
#include "support/connectivity_fixture.h"
#include "support/runtime_helpers.h"

namespace sorvik_net::connectivity_state {
namespace {

using namespace std::chrono_literals;
using protocol::Channel;
using protocol::ServiceMessage;
using runtime::SocketSendEvent;
using testing::ConnectivityFixture;
using testing::eventually;
using T = ResolvedAdapterType;
using Result = DiscoveredInterfaceResult;

// The id travels in the payload, since message ids stay on this side.
SocketSendEvent service(std::uint32_t id) {
  // Lowest byte first: id 300 becomes 44, 1, 0, 0. ids_of puts the bytes together in the same
  // order, so both must change together.
  protocol::Bytes payload(4);
  for (int i = 0; i < 4; ++i) payload[i] = static_cast<std::uint8_t>(id >> (8 * i));
  return SocketSendEvent::service(ServiceMessage::make(id, Channel::Event, 1, std::move(payload)));
}

// An event of `bytes` payload bytes whose first four carry the id.
SocketSendEvent sized(std::uint32_t id, std::size_t bytes) {
  // The loop writes four bytes whatever the size, so `bytes` must be at least 4. ids_of skips such
  // an event unless it is exactly 4 bytes long.
  protocol::Bytes payload(bytes);
  for (int i = 0; i < 4; ++i) payload[i] = static_cast<std::uint8_t>(id >> (8 * i));
  return SocketSendEvent::service(ServiceMessage::make(id, Channel::Event, 1, std::move(payload)));
}

// Keeps the order of arrival and leaves out messages whose payload is not four bytes long. One
// that is skipped makes the list shorter, so a comparison of whole lists fails instead of reading
// past a short payload.
std::vector<std::uint32_t> ids_of(const std::vector<protocol::NetworkMessage>& messages) {
  std::vector<std::uint32_t> out;
  for (const auto& m : messages) {
    const auto p = m.message_payload_slice();
    if (p.size() != 4) continue;
    // The top byte is widened to unsigned before its shift, since as a plain int a value of 128 or
    // more would reach the sign bit. The bytes 44, 1, 0, 0 give 44 + 256 = 300.
    out.push_back(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
  }
  return out;
}

// An empty optional, meaning no report came, counts as a mismatch, so a wait that runs out fails
// the check and nothing is dereferenced.
bool is_report(const std::optional<ConnectivityCommandResult>& r, std::string_view debug) {
  return r && r->debug() == debug;
}

// Without a match the result is records.size(), one past the last valid index. Callers rely on
// this: an index below the size proves that the line was logged, and comparing two indexes gives
// the order of the lines.
std::size_t index_starting(const std::vector<sorvik_utils::log::Record>& records, std::string_view prefix) {
  auto it = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.message.starts_with(prefix); });
  return static_cast<std::size_t>(it - records.begin());
}

// Counts by prefix, for lines whose tail the test does not want to fix; ScopedCapture::count
// serves where the whole line is known.
std::size_t count_starting(const std::vector<sorvik_utils::log::Record>& records, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.message.starts_with(prefix); }));
}

TEST(ConnectivityState, FreshStateHasNothingActiveAndTwoExternalChannelSets) {
  ConnectivityFixture f;
  EXPECT_FALSE(f.state->active_connection());
  EXPECT_FALSE(f.state->has_wifi_interface());
  EXPECT_FALSE(f.state->network_quality());
  EXPECT_FALSE(f.state->check_commands());
  // Both peer-to-peer kinds have their channel set before any interface is added, because a
  // peer-to-peer session is built over the state's own set before it is offered for admission.
  const auto collection = f.state->external_socket_channel_collection();
  ASSERT_EQ(collection.channels.size(), 2u);
  EXPECT_TRUE(collection.channels_for_adapter(T::P2PWiFi));
  EXPECT_TRUE(collection.channels_for_adapter(T::P2PUSB));
}

TEST(ConnectivityState, EventsWrittenEarlyAreDeferredAndSentInOrderAfterTheFirstRoundTrip) {
  ConnectivityFixture f;
  const auto senders = f.state->static_senders();
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
  // Nothing is connected yet. Stream events take ids from 100 and session events from 200, so each
  // channel's order can be checked by itself; no order between the two channels is promised.
  for (std::uint32_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(senders.stream.send(service(100 + i)));
    ASSERT_TRUE(senders.session.send(service(200 + i)));
  }
  const auto deferrals = [&] { return count_starting(capture.records(), "No peer ACK yet - deferring msg"); };
  // The peer does not run yet, so no round-trip sample can exist.
  EXPECT_EQ(f.add(T::Ethernet, false), (Result{T::Ethernet, true}));
  ASSERT_TRUE(f.state->network_quality());
  EXPECT_EQ(f.state->active_connection()->resolved_adapter_type, T::Ethernet);
  EXPECT_EQ(f.settings->current_data_link_type(), DataLinkType::USB);  // the TCP coordinator's adapter
  EXPECT_EQ(f.settings->resolved_data_link_type(), ResolvedDataLinkType::Ethernet);
  EXPECT_TRUE(f.settings->connected());
  // The first event's line is written, the others' only counted (the re-send line gives them all).
  ASSERT_TRUE(eventually([&] { return deferrals() == 1; }));
  // Ten events are waiting, so one line per event would show up as a higher count during this
  // pause.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(deferrals(), 1u);
  EXPECT_EQ(capture.count("Peer is ready mutating to ready state and processing any deferred messages."), 0u);

  // Only a running peer can complete a round trip, and the first one is what releases the waiting
  // events.
  f.peers.back()->start();
  EXPECT_EQ(ids_of(testing::receive_stream(f.peers.back()->coordinator(), 5)),
            (std::vector<std::uint32_t>{100, 101, 102, 103, 104}));
  EXPECT_EQ(ids_of(testing::receive(f.peers.back()->dgram(), 5)), (std::vector<std::uint32_t>{200, 201, 202, 203, 204}));
  // Five stream and five session events go out in one pass, and the deferral count checked next
  // must not have grown from it.
  EXPECT_EQ(capture.count("Attempting to re-send deferred messages: 10"), 1u);
  EXPECT_EQ(deferrals(), 1u);
  // The quality record now has a time for its last round-trip update, the sample that ended the
  // deferral.
  EXPECT_TRUE(f.state->network_quality().value()->read()->elapsed_time_since_rtt_update());

  // Ready now: events go straight out, and input reaches the static receivers.
  ASSERT_TRUE(senders.stream.send(service(105)));
  EXPECT_EQ(ids_of(testing::receive_stream(f.peers.back()->coordinator(), 1)), (std::vector<std::uint32_t>{105}));
  // The other direction: what the peer sends on its coordinator comes out of the static stream
  // receiver as a batch, here of one message.
  ASSERT_TRUE(f.peers.back()->coordinator().send_queue_sender().send(service(7)));
  auto batch = f.state->static_receivers().stream.recv_timeout(5s);
  ASSERT_TRUE(batch);
  EXPECT_EQ(ids_of(*batch), (std::vector<std::uint32_t>{7}));
}

// The result tells three outcomes apart: a type with true means admitted and made active, an empty
// type with false means admitted but kept inactive, and no result at all means refused or not
// answered in time.
TEST(ConnectivityState, AdmissionRefusesDuplicatesAtOnceAndRanksNewcomers) {
  ConnectivityFixture f;
  EXPECT_EQ(f.add(T::Ethernet), (Result{T::Ethernet, true}));
  EXPECT_EQ(f.add(T::WiFi), (Result{std::nullopt, false}));  // ranks below: inserted inactive
  EXPECT_TRUE(f.state->has_wifi_interface());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(f.add(T::WiFi), std::nullopt);
  // A missed deadline would also give no result, so only the elapsed time shows that the thread
  // really answered. The deadline tests below see at least 1 s pass, which 900 ms stays under.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 900ms);  // the refusal, not the deadline
  EXPECT_EQ(f.state->active_connection()->resolved_adapter_type, T::Ethernet);
}

TEST(ConnectivityState, ExclusiveWiFiFollowsThePreference) {
  {
    // The fixture's flag is the P2PWiFi preference. It decides which of the two Wi-Fi kinds ranks
    // higher, and the admitted one stops the other instead of leaving it inactive beside it.
    ConnectivityFixture on(true);
    EXPECT_EQ(on.add(T::WiFi), (Result{T::WiFi, true}));
    sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
    EXPECT_EQ(on.add(T::P2PWiFi), (Result{T::P2PWiFi, true}));  // ranks above WiFi with the preference on
    EXPECT_EQ(capture.count("WiFi exclusive is shutting down interface : WiFi because P2PWiFi preferred is: true"), 1u);
    // Refused outright while P2PWiFi is active, unlike WiFi beside Ethernet, which is inserted
    // inactive.
    EXPECT_EQ(on.add(T::EthernetAndWiFi), std::nullopt);
    // The stopped WiFi session ends and leaves; P2PWiFi stays active.
    EXPECT_TRUE(eventually([&] { return !on.state->has_wifi_interface(); }));
    EXPECT_EQ(on.state->active_connection()->resolved_adapter_type, T::P2PWiFi);
  }
  {
    // The same two kinds with the ranking turned round: now WiFi takes over from P2PWiFi, and
    // offering P2PWiFi again is refused.
    ConnectivityFixture off(false);
    EXPECT_EQ(off.add(T::P2PWiFi), (Result{T::P2PWiFi, true}));
    EXPECT_EQ(off.add(T::WiFi), (Result{T::WiFi, true}));  // ranks above P2PWiFi with the preference off
    EXPECT_EQ(off.add(T::P2PWiFi), std::nullopt);
  }
}

// Readiness belongs to the current link, not to the state as a whole. WiFi has to become ready
// first, or there would be nothing for the switch to clear.
TEST(ConnectivityState, SwitchClearsPeerReadyAndWritesTheDataLinkKeys) {
  ConnectivityFixture f;
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
  EXPECT_EQ(f.add(T::WiFi), (Result{T::WiFi, true}));
  ASSERT_TRUE(eventually([&] {
    return capture.count("Peer is ready mutating to ready state and processing any deferred messages.") == 1;
  }));
  EXPECT_EQ(f.settings->resolved_data_link_type(), ResolvedDataLinkType::WiFi);
  // The new peer is left unstarted on purpose: a running one could answer at once, and the reset
  // could no longer be seen through a deferred event.
  EXPECT_EQ(f.add(T::Ethernet, false), (Result{T::Ethernet, true}));
  EXPECT_EQ(capture.count("Resetting initial peer ack because we are switching to a new interface: Ethernet"), 1u);
  EXPECT_EQ(f.settings->resolved_data_link_type(), ResolvedDataLinkType::Ethernet);
  EXPECT_EQ(f.settings->current_data_link_type(), DataLinkType::USB);
  // The new link has no sample yet, so outgoing events wait.
  ASSERT_TRUE(f.state->static_senders().session.send(service(1)));
  // Polled, because the processing thread takes the event from the channel in its own time; an
  // index below the size means the line is there.
  EXPECT_TRUE(eventually([&] {
    const auto records = capture.records();
    return index_starting(records, "No peer ACK yet - deferring msg") < records.size();
  }));
  // The event deferred after the switch goes out on the new link once that link has its own round
  // trip.
  f.peers.back()->start();
  EXPECT_EQ(ids_of(testing::receive(f.peers.back()->dgram(), 1)), (std::vector<std::uint32_t>{1}));
}

// Peers are kept in the order of the add calls, so peers[0] belongs to Ethernet and peers[1] to
// WiFi, which waits inactive until the first link ends.
TEST(ConnectivityState, ActiveEndFallsBackOnceAndTheLastEndReportsTerminated) {
  ConnectivityFixture f;
  EXPECT_EQ(f.add(T::Ethernet), (Result{T::Ethernet, true}));
  EXPECT_EQ(f.add(T::WiFi), (Result{std::nullopt, false}));
  f.peers[0]->stop();  // the Ethernet link fails
  // With another interface to go on with, the end of the active one is reported as a quality
  // update and not as Terminated. The checks after it read the state without waiting, so the
  // active connection, the quality record and the settings must all be in place before the report
  // is sent.
  EXPECT_TRUE(is_report(f.next_report(), "UpdatedNetworkQuality"));
  EXPECT_EQ(f.state->active_connection()->resolved_adapter_type, T::WiFi);
  EXPECT_EQ(f.state->network_quality().value()->read()->connection_type, T::WiFi);
  EXPECT_EQ(f.settings->resolved_data_link_type(), ResolvedDataLinkType::WiFi);
  // Waits for a second report that must not come; a repeated one would make the receiver handle
  // the same fallback twice.
  EXPECT_FALSE(f.next_report(300ms));  // exactly one

  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
  f.peers[1]->stop();
  EXPECT_TRUE(is_report(f.next_report(), "Terminated"));
  const auto records = capture.records();
  // The same interface is described twice while it ends: Active true and Terminated false when the
  // end is detected, then the reverse when it is deactivated. Both flags must therefore flip
  // between the two lines.
  const auto detected = index_starting(records, "Detected terminating interface: Connected Interface Canonical: USB, "
                                                "Resolved: WiFi, Active: true, ExternalSocket: false, Terminated: false \u2013 ");
  const auto deactivating = index_starting(records, "Deactivating interface Connected Interface Canonical: USB, "
                                                    "Resolved: WiFi, Active: false, ExternalSocket: false, Terminated: "
                                                    "true: active: false, WiFi");
  const auto none = index_starting(records, "No interfaces available \u2013 informing external state and exiting "
                                            "internal main connectivity thread.");
  // Checking the last index alone is enough. A missing line has the index records.size(), so
  // detected < deactivating < none < size can hold only if all three lines exist, in that order.
  ASSERT_LT(none, records.size());
  EXPECT_LT(detected, deactivating);
  EXPECT_LT(deactivating, none);
  EXPECT_EQ(capture.count("Received shutdown/termination notice from internal state. Informing manager\u2026"), 1u);
  EXPECT_EQ(f.settings->resolved_data_link_type(), ResolvedDataLinkType::None);
  EXPECT_FALSE(f.settings->connected());
  // Polled rather than read once, as the interface may leave the state's list a little after the
  // Terminated report arrives.
  EXPECT_TRUE(eventually([&] { return !f.state->has_wifi_interface(); }));
}

TEST(ConnectivityState, ShutdownReturnsWhileTheThreadWaitsOnAStoppedRouter) {
  ConnectivityFixture f;
  EXPECT_EQ(f.add(T::Ethernet), (Result{T::Ethernet, true}));
  // Nobody reads the static inbound channels; the state still holds their receivers.
  ASSERT_TRUE(f.peers[0]->coordinator().send_queue_sender().send(service(9)));
  // Gives the thread time to pick up event 9 and block while handing it over. Without the pause
  // the next add could be answered before the thread is stuck.
  std::this_thread::sleep_for(300ms);
  // The thread is held in its hand-over and never answers this one.
  const auto before = std::chrono::steady_clock::now();
  // The thread cannot take the command while it is held, so add gives up at its deadline with no
  // result, the same value a refusal gives.
  EXPECT_EQ(f.add(T::WiFi), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 1s);
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
  f.state->shutdown();  // returns only once the thread is joined
  // The dropped batch of one is event 9. Shutdown has to break off the blocked hand-over, or the
  // join would wait for a reader that never comes.
  EXPECT_EQ(capture.count("Shutdown while the router is not taking incoming stream messages: dropping a batch of 1"),
            1u);
  EXPECT_EQ(capture.count("Connectivity processing has shutdown."), 1u);
  EXPECT_EQ(capture.count("Joining main connectivity processing thread."), 1u);
  // Shutdown may be called again: the join line stays at one, as there is no thread left to join,
  // while the closing line is logged for each call and reaches two.
  f.state->shutdown();  // the second call finds no thread
  EXPECT_EQ(capture.count("Joining main connectivity processing thread."), 1u);
  EXPECT_EQ(capture.count("Connectivity processing has shutdown."), 2u);
}

TEST(ConnectivityState, AddingAfterShutdownWaitsTheDeadlineWithoutSpinning) {
  auto options = testing::fast_connectivity_options();
  // The default deadline takes the place of the shortened options' own, so that the lower limit of
  // 1 s below holds.
  options.add_interface_deadline = ConnectivityOptions{}.add_interface_deadline;
  ConnectivityFixture f(false, options);
  f.state->shutdown();
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
  const auto before = std::chrono::steady_clock::now();
  // The command cannot be sent, since the receiving thread is gone, yet the call still waits out
  // its deadline for a result before it gives up.
  EXPECT_EQ(f.add(T::WiFi), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(capture.count("Error adding connectivity interface: SendError { .. }"), 1u);
  // A wait on a disconnected channel returns immediately, so a loop without a pause would log this
  // line a great many times within the second. At most five shows that the retries are spaced out.
  EXPECT_LE(capture.count("Time out waiting for command: Disconnected"), 5u);
  EXPECT_EQ(capture.count("Failed to get expected connectivity add interface result for discovered session: WiFi"), 1u);
}

TEST(ConnectivityState, StreamEventsWaitInTheStaticChannelWhileTheDeferredListIsFull) {
  auto options = testing::fast_connectivity_options();
  // The thread stops reading the stream channel once three events are deferred, so of ten sent 10
  // - 3 = 7 stay in the channel. This pushes back on the sender instead of losing stream events.
  options.deferred_stream_bound = 3;
  ConnectivityFixture f(false, options);
  const auto senders = f.state->static_senders();
  for (std::uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(senders.stream.send(service(i)));
  EXPECT_TRUE(eventually([&] { return senders.stream.len() == 7; }));
  // Seven might be only a moment on the way to zero; the second look shows that the thread has
  // really stopped taking events.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(senders.stream.len(), 7u);
  // Once a ready link takes the deferred ones, the rest follow in order.
  EXPECT_EQ(f.add(T::Ethernet), (Result{T::Ethernet, true}));
  // The three deferred events must leave before the seven from the channel, or the ids would
  // arrive out of order.
  EXPECT_EQ(ids_of(testing::receive_stream(f.peers[0]->coordinator(), 10)),
            (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(ConnectivityState, PeerToPeerLinkRunsOverTheStatesChannelSetAndStopsOnShutdownExternal) {
  ConnectivityFixture f;
  // The session is built over the channel set the state owns, so traffic on the static senders
  // reaches it through those channels.
  auto link = testing::SessionLink::make_external(T::P2PWiFi, f.state->external_socket_channels_ref());
  // Both adapters are P2PWiFi here, whereas the cable links elsewhere have USB as the canonical
  // adapter and another type as the resolved one.
  EXPECT_EQ(link.session->adapters(), std::pair(AdapterType::P2PWiFi, AdapterType::P2PWiFi));
  f.peers.push_back(std::move(link.peer));
  EXPECT_EQ(f.state->add_interface(testing::pending_of(link)), (Result{T::P2PWiFi, true}));
  ASSERT_TRUE(f.state->static_senders().stream.send(service(3)));
  ASSERT_TRUE(f.state->static_senders().session.send(service(4)));
  EXPECT_EQ(ids_of(testing::receive_stream(f.peers[0]->coordinator(), 1)), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(ids_of(testing::receive(f.peers[0]->dgram(), 1)), (std::vector<std::uint32_t>{4}));
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
  // It is the only interface, so stopping it leaves nothing to fall back to, and the report is
  // Terminated rather than a quality update.
  f.state->shutdown_external(T::P2PWiFi);
  EXPECT_TRUE(is_report(f.next_report(), "Terminated"));
  EXPECT_EQ(count_starting(capture.records(), "Shutting down external socket: Connected Interface Canonical: P2PWiFi, "
                                              "Resolved: P2PWiFi, Active: true, ExternalSocket: true"),
            1u);
}

TEST(ConnectivityState, PeriodicWorkLogsStatusAndPreferenceChanges) {
  auto options = testing::fast_connectivity_options();
  // A short period, so that several status lines fall within the polling time.
  options.status_period = 50ms;
  ConnectivityFixture f(false, options);
  EXPECT_EQ(f.add(T::WiFi), (Result{T::WiFi, true}));
  // USB ranks above WiFi, so it becomes active although WiFi came first, and the status line then
  // names it first.
  EXPECT_EQ(f.add(T::USB), (Result{T::USB, true}));
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
  EXPECT_TRUE(eventually([&] {
    const auto records = capture.records();
    // Matched by prefix, since the line goes on after the interface list.
    return std::any_of(records.begin(), records.end(), [](const auto& r) {
      return r.message.starts_with("P2P enabled: true, P2PWiFi preferred: false, Interfaces: \"`USB`, `WiFi`\", ");
    });
  }));
  // Two notices reach the observer: the changed preference, logged as a toggle, and one for
  // another key, which is logged as unexpected and otherwise has no effect checked here.
  f.settings->set_direct_link_wifi_priority_enabled(true);
  f.settings->notify("connectivity.other");
  EXPECT_TRUE(eventually([&] {
    return capture.count("P2PWiFi preference toggled to: P2PWiFi") == 1 &&
           capture.count("Unexpected event for observer on connectivity.direct_link_wifi_priority_enabled: "
                         "\"connectivity.other\"") == 1;
  }));
  // Exclusive Wi-Fi: the change waits for the next admission; nothing switches now.
  EXPECT_EQ(f.state->active_connection()->resolved_adapter_type, T::USB);
  f.state->shutdown_external(T::P2PWiFi);  // no external-socket link of that kind: nothing happens
  // With only WiFi and USB present, a report here would mean that the command had ended a link it
  // does not apply to.
  EXPECT_FALSE(f.next_report(200ms));
}

TEST(InnerState, DeferredSessionEventsPastTheBoundDropOldestFirstWithOneWarning) {
  auto [tx, rx] = sorvik_utils::channel::bounded<ConnectivityCommand>(kCommandCapacity);
  ConnectivityOptions options;
  options.deferred_session_bound = 3;
  options.deferred_stream_bound = 3;
  // The inner state is driven directly, without a thread or an interface. With no link to send on,
  // each send_msg below ends up deferred.
  InnerState state(tx, std::make_shared<QualitySlot::element_type>(), std::make_shared<std::atomic<bool>>(false),
                   std::make_shared<MemoryLinkSettings>(), options);
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Warn);
  // With a bound of 3, events 0 and 1 are pushed out and 2, 3 and 4 stay, hence two drops.
  for (std::uint32_t i = 0; i < 5; ++i) state.send_msg(SocketRole::Session, service(i));
  // The stream side keeps all five although its bound is also 3. There the bound only raises
  // stream_deferred_full, and it is up to the caller to stop handing in events.
  for (std::uint32_t i = 0; i < 5; ++i) state.send_msg(SocketRole::Stream, service(10 + i));
  EXPECT_EQ(state.dropped_deferred(), 2u);
  EXPECT_EQ(state.deferred_len(), 3u + 5u);  // stream events are never dropped
  EXPECT_TRUE(state.stream_deferred_full());
  // Two events were dropped but one warning is expected, so a long silence of the peer cannot
  // flood the log.
  const auto records = capture.records();
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const auto& r) {
                            return r.target == "sorvik_net::connectivity_state::inner_state" &&
                                   r.level == sorvik_utils::log::Level::Warn;
                          }),
            1);
  EXPECT_EQ(state.status_line(), "P2P enabled: true, P2PWiFi preferred: false, Interfaces: \"none\", ");
}

// A video frame's chunks are up to 64 KiB each, so a bound in number alone would still hold
// hundreds of megabytes for a peer that does not answer.
TEST(InnerState, DeferredEventsAreBoundedInBytesAsWellAsInNumber) {
  auto [tx, rx] = sorvik_utils::channel::bounded<ConnectivityCommand>(kCommandCapacity);
  // An event is charged for its payload and its header: 1000 + 4 = 1004 bytes, as the 10040 for
  // ten of them in the warning below shows.
  constexpr std::size_t kEach = 1000 + protocol::kHeaderLen;
  ConnectivityOptions options;
  options.deferred_session_bytes = 10 * kEach;
  options.deferred_stream_bytes = 5 * kEach;
  InnerState state(tx, std::make_shared<QualitySlot::element_type>(), std::make_shared<std::atomic<bool>>(false),
                   std::make_shared<MemoryLinkSettings>(), options);
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Warn);
  // Ten events fill the byte bound exactly, and each of the other 90 pushes out the oldest one.
  // The number bound is left at its default and plays no part.
  for (std::uint32_t i = 0; i < 100; ++i) state.send_msg(SocketRole::Session, sized(i, 1000));
  EXPECT_EQ(state.deferred_len(), 10u);
  EXPECT_EQ(state.deferred_bytes(), 10 * kEach);
  EXPECT_EQ(state.dropped_deferred(), 90u);
  // Four events take 4016 of the 5020 bytes, so there is still room. The fifth brings the sum to
  // exactly 5020, and reaching the bound already counts as full.
  for (std::uint32_t i = 0; i < 4; ++i) state.send_msg(SocketRole::Stream, sized(200 + i, 1000));
  EXPECT_FALSE(state.stream_deferred_full());
  state.send_msg(SocketRole::Stream, sized(204, 1000));
  EXPECT_TRUE(state.stream_deferred_full());
  EXPECT_EQ(state.deferred_bytes(), 15 * kEach);
  // One event larger than the whole bound still waits, alone.
  state.send_msg(SocketRole::Session, sized(300, 60'000));
  // The 60,000 byte event pushed out all ten session events and remained by itself; with the five
  // stream events that makes six. Refusing it instead would mean a large event could never wait at
  // all.
  EXPECT_EQ(state.deferred_len(), 6u);
  // The warning names the number bound first and the byte bound second: 5000 is the default, left
  // unset here, and 10040 is ten times 1004. It is expected once for all the drops.
  EXPECT_EQ(capture.count("Deferred session data events past 5000 or 10040 bytes are dropped, oldest first, until "
                          "the peer is ready"),
            1u);
}

// A tablet that connects and never answers: what waits for it stays within the bounds, and once the
// stream side has stayed full past the grace its link is ended, which ends the period.
TEST(ConnectivityState, APeerThatNeverAnswersIsHeldWithinTheBoundsAndEndedAsUnresponsive) {
  auto options = testing::fast_connectivity_options();
  options.deferred_session_bound = 20;
  options.deferred_stream_bound = 50;
  // How long the stream side may stay full before the link is ended, kept short for the test.
  options.unresponsive_after = 300ms;
  ConnectivityFixture f(false, options);
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
  EXPECT_EQ(f.add(T::Ethernet, false), (Result{T::Ethernet, true}));
  const auto senders = f.state->static_senders();
  // Of these 2000 events only the newest 20 can stay deferred; the session side makes room by
  // dropping, so its channel can always be emptied.
  for (std::uint32_t i = 0; i < 2000; ++i) ASSERT_TRUE(senders.session.send(service(1000 + i)));
  // Sent with try_send because nothing drains this channel beyond the 50 events the list takes; a
  // blocking send could hang the test. The other 50 of the 100 stay in the channel.
  for (std::uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(senders.stream.try_send(service(i)));
  // The unbounded session channel is read empty; the stream channel keeps what the list cannot take.
  EXPECT_TRUE(eventually([&] { return senders.session.len() == 0 && senders.stream.len() == 50; }));
  // The unresponsive interface was the only one, so ending it leads to the Terminated report.
  EXPECT_TRUE(is_report(f.next_report(), "Terminated"));
  // Each event counts 8 bytes, 4 of payload and 4 of header, so 50 of them make 400.
  EXPECT_EQ(capture.count("No peer ACK while 50 stream events (400 bytes) wait for it: ending the unresponsive "
                          "interface Ethernet"),
            1u);
  EXPECT_EQ(count_starting(capture.records(), "Deferred session data events past 20 "), 1u);
  // The link must end without ever having been ready; a ready line would mean that some round trip
  // had been counted.
  EXPECT_EQ(capture.count("Peer is ready mutating to ready state and processing any deferred messages."), 0u);
}

// A peer that answers late gets every stream event and the newest session events, each in order.
TEST(ConnectivityState, APeerThatAnswersLateGetsEveryStreamEventAndTheNewestSessionEvents) {
  auto options = testing::fast_connectivity_options();
  options.deferred_session_bound = 20;
  options.deferred_stream_bound = 50;
  ConnectivityFixture f(false, options);
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
  EXPECT_EQ(f.add(T::Ethernet, false), (Result{T::Ethernet, true}));
  const auto senders = f.state->static_senders();
  // Each fifth round also sends a stream event, so ids 0 to 39 go out. Forty stays under the bound
  // of 50: the stream list never fills, and the link is not ended as unresponsive.
  for (std::uint32_t i = 0; i < 200; ++i) {
    ASSERT_TRUE(senders.session.send(service(1000 + i)));
    if (i % 5 == 0) {
      ASSERT_TRUE(senders.stream.send(service(i / 5)));
    }
  }
  ASSERT_TRUE(eventually([&] { return senders.session.len() == 0 && senders.stream.len() == 0; }));
  // Empty channels show only that the events were taken out; the pause lets the last of them be
  // stored before the peer starts.
  std::this_thread::sleep_for(100ms);
  f.peers.back()->start();
  std::vector<std::uint32_t> stream(40), session(20);
  std::iota(stream.begin(), stream.end(), 0);
  // The session ids run from 1000 to 1199, and the newest 20 of them are 1180 to 1199.
  std::iota(session.begin(), session.end(), 1180);
  EXPECT_EQ(ids_of(testing::receive_stream(f.peers.back()->coordinator(), 40)), stream);
  EXPECT_EQ(ids_of(testing::receive(f.peers.back()->dgram(), 20)), session);
  // All 40 stream events and the 20 remaining session events go out in a single pass.
  EXPECT_EQ(capture.count("Attempting to re-send deferred messages: 60"), 1u);
  // No report means that the late answer came in time and the link stayed up.
  EXPECT_FALSE(f.next_report(200ms));
}

}  // namespace
}  // namespace sorvik_net::connectivity_state
